// Hashing and Base64 throughput (bytes per second, shown as M/s).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "codec/base64.h"
#include "crypto/cipher_text.h"
#include "crypto/md5.h"

namespace {

using quorvel::ZoData;
using quorvel::ZoText;
using quorvel::crypto::CipherText;

// Measures how fast MD5, the cipher catalogue's hashes and two Base64 coders work through
// pseudo-random bytes. Each benchmark builds its input and looks up its catalogue row before the
// timed loop, so neither counts. Catalogue runs put the plain input back into one CipherText on
// every pass, because the result replaces it there; the direct MD5 and Base64 runs leave their
// input untouched. Rates come from the plain size given by the benchmark argument, whatever the
// size of the output.
std::string RandomBytes(size_t n) {
  // The fixed seed gives the same bytes on every run, so results of different algorithms and
  // builds can be compared.
  std::mt19937 random(7);
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
  return bytes;
}

void Md5Routines(benchmark::State& state) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Hash state carries over between updates, so each pass needs a newly initialised context; the
    // finished digest is read from the context itself.
    quorvel::MD5_CTX context;
    quorvel::MD5Init(&context);
    quorvel::MD5Update(&context, reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<unsigned>(input.size()));
    quorvel::MD5Final(&context);
    benchmark::DoNotOptimize(context.digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Padding turns 64 bytes into two MD5 blocks, so the short run shows the cost per call and the 1
// MiB run the bulk rate.
BENCHMARK(Md5Routines)->Arg(64)->Arg(1 << 20);

// A catalogue hash row as the cipher tag runs it: copy in, digest, hex out.
void CatalogueHash(benchmark::State& state, const char* name) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  const int row = quorvel::crypto::FindCipherAlgorithm(name, quorvel::crypto::kCipherKindHash);
  CipherText text;
  for (auto _ : state) {
    // Without this refill the second pass would hash the first pass's result. The length is passed
    // because random input can contain zero bytes.
    text.SetEqualTo(input.data(), input.size(), 0);
    if (text.Encipher(row, nullptr, quorvel::crypto::kKeyFormPlain) != quorvel::crypto::kCipherSuccess) {
      state.SkipWithError("hash failed");
      // SkipWithError only marks the run as failed; the loop has to be left explicitly.
      break;
    }
    benchmark::DoNotOptimize(text.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(CatalogueHash, MD5, "MD5")->Arg(64)->Arg(1 << 20);
// The middle argument is just the label in the report; the string is the name looked up, here
// "SHA" for SHA1.
BENCHMARK_CAPTURE(CatalogueHash, SHA1, "SHA")->Arg(1 << 20);
BENCHMARK_CAPTURE(CatalogueHash, SHA256, "SHA256")->Arg(64)->Arg(1 << 20);
BENCHMARK_CAPTURE(CatalogueHash, SHA512, "SHA512")->Arg(1 << 20);
BENCHMARK_CAPTURE(CatalogueHash, Keccak256, "SHA3_256")->Arg(1 << 20);

void HmacSha1(benchmark::State& state) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  const int row = quorvel::crypto::FindCipherAlgorithm("HMAC_SHA", quorvel::crypto::kCipherKindHash);
  CipherText text;
  for (auto _ : state) {
    text.SetEqualTo(input.data(), input.size(), 0);
    text.Encipher(row, "secret key", quorvel::crypto::kKeyFormPlain);
    benchmark::DoNotOptimize(text.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(HmacSha1)->Arg(1 << 20);

void Base64EncodeMail(benchmark::State& state) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  ZoText text;
  text.SetEqualTo(input.data(), input.size(), 0);
  ZoData out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::codec::Base64Encode(text, static_cast<int>(input.size()), out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// 1368 bytes are 456 whole groups of three and need no Base64 padding; 1 << 20 leaves one byte
// over.
BENCHMARK(Base64EncodeMail)->Arg(1368)->Arg(1 << 20);

void Base64DecodeMail(benchmark::State& state) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  ZoText plain;
  plain.SetEqualTo(input.data(), input.size(), 0);
  ZoText encoded;
  // Encoding once up front keeps it out of the decoder's time.
  quorvel::codec::Base64Encode(plain, static_cast<int>(input.size()), encoded);
  ZoData out;
  for (auto _ : state) benchmark::DoNotOptimize(quorvel::codec::Base64Decode(encoded, out));
  // Measured on the decoded bytes, like the encoder.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Base64DecodeMail)->Arg(1368)->Arg(1 << 20);

// The catalogue's Base64 row (Crypto++'s coder, lines of 72), one direction
// per run, measured on the plain bytes.
void Base64Catalogue(benchmark::State& state, bool encode) {
  const std::string input = RandomBytes(static_cast<size_t>(state.range(0)));
  const int row = quorvel::crypto::FindCipherAlgorithm("Base64", quorvel::crypto::kCipherKindEncoding);
  CipherText source;
  source.SetEqualTo(input.data(), input.size(), 0);
  // For decoding, the source is turned into Base64 here, once and untimed.
  if (!encode) source.Encipher(row, nullptr, quorvel::crypto::kKeyFormPlain);
  CipherText text;
  for (auto _ : state) {
    // Both directions overwrite text, so each pass starts from a fresh copy, and that copy is part
    // of the measured time.
    text = source;
    if (encode) {
      text.Encipher(row, nullptr, quorvel::crypto::kKeyFormPlain);
    } else {
      text.Decipher(row, nullptr, quorvel::crypto::kKeyFormPlain);
    }
    benchmark::DoNotOptimize(text.GetData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK_CAPTURE(Base64Catalogue, Encode, true)->Arg(1 << 20);
BENCHMARK_CAPTURE(Base64Catalogue, Decode, false)->Arg(1 << 20);

}  // namespace
