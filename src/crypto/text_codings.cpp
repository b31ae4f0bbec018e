/*
 * Converts a text to and from Base64, hexadecimal digits and UTF-8, replacing it with the result.
 * The first two run through Crypto++ filters into a block whose size the caller works out
 * beforehand. UTF-8 goes through ICU with ISO-8859-1 on the other side, where the block may be
 * enlarged once.
 */
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <unicode/ucnv.h>

#include <cstdint>

#include "crypto/cipher_operations.h"

namespace quorvel {
namespace crypto {

namespace {

// Runs the text through a Crypto++ filter into a buffer of `capacity` bytes
// (never exceeded: the sink refuses more) and makes the output the text.
template <typename MakeFilter>
int RunFilter(CipherText& text, size_t capacity, MakeFilter make) {
  CryptoPP::SecByteBlock out(capacity);
  // The filter owns the sink and the source owns the filter: nothing is deleted here, and `sink`
  // is good only while `source` lives.
  CryptoPP::ArraySink* sink = new CryptoPP::ArraySink(out.data(), out.size());
  // `true` pumps the whole text through within the constructor, so the output is complete on the
  // next line.
  CryptoPP::StringSource source(CipherTextBytes(text), text.GetSize(), true, make(sink));
  const size_t length = static_cast<size_t>(sink->TotalPutLength());
  SetCipherTextBytes(text, out.data(), length < out.size() ? length : out.size());
  return kCipherSuccess;
}

// One ICU conversion; the buffer is sized once more when ICU asks for more.
int Convert(CipherText& text, const char* to, const char* from, size_t firstCapacity) {
  // ICU counts in int32_t. This limit lets even the largest first buffer, 3 * 715827882 + 1 bytes,
  // just fit.
  if (text.GetSize() > static_cast<size_t>(INT32_MAX / 3)) return kCipherFailed;
  const int32_t n = static_cast<int32_t>(text.GetSize());
  CryptoPP::SecByteBlock out(firstCapacity);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = ucnv_convert(to, from, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                                text.GetTextEx(), n, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.CleanNew(static_cast<size_t>(length));
    // ICU does nothing when handed a failed status, so it must be reset. The first call has
    // returned the length needed, which makes the second buffer exact.
    status = U_ZERO_ERROR;
    length = ucnv_convert(to, from, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size()),
                          text.GetTextEx(), n, &status);
  }
  if (U_FAILURE(status)) return kCipherFailed;
  SetCipherTextBytes(text, out.data(), static_cast<size_t>(length));
  return kCipherSuccess;
}

}  // namespace

// The keys of the encodings are ignored.
int EncodeBase64(CipherText& text, const char*, int) {
  // Three bytes make four characters, rounded up: 100 bytes give 136, and the capacity adds 1 + 2
  // for line breaks.
  const size_t chars = 4 * ((text.GetSize() + 2) / 3);
  return RunFilter(text, chars + chars / 72 + 2, [](CryptoPP::BufferedTransformation* sink) {
    return new CryptoPP::Base64Encoder(sink, true, 72);
  });
}

int DecodeBase64(CipherText& text, const char*, int) {
  // Decoding does not lengthen the text, and the extra byte keeps the block from being empty. The
  // decoder skips the line breaks that EncodeBase64 puts in.
  return RunFilter(text, text.GetSize() + 1, [](CryptoPP::BufferedTransformation* sink) {
    return new CryptoPP::Base64Decoder(sink);
  });
}

int EncodeHex(CipherText& text, const char*, int) {
  return RunFilter(text, 2 * text.GetSize() + 1, [](CryptoPP::BufferedTransformation* sink) {
    // These digits are upper case, unlike those of SetCipherTextHex.
    return new CryptoPP::HexEncoder(sink, true, 0);
  });
}

int DecodeHex(CipherText& text, const char*, int) {
  return RunFilter(text, text.GetSize() / 2 + 1, [](CryptoPP::BufferedTransformation* sink) {
    return new CryptoPP::HexDecoder(sink);
  });
}

int EncodeUtf8(CipherText& text, const char*, int) {
  // A byte of ISO-8859-1 takes at most two in UTF-8, as 0xE9 becomes 0xC3 0xA9, so the first
  // buffer is enough.
  return Convert(text, "UTF-8", "ISO-8859-1", 3 * text.GetSize() + 1);
}

int DecodeUtf8(CipherText& text, const char*, int) {
  return Convert(text, "ISO-8859-1", "UTF-8", text.GetSize() + 1);
}

}  // namespace crypto
}  // namespace quorvel
