/*
 * Performs an HTTP fetch through libcurl and leaves the recast reply, or the reason of a failure,
 * in the result text. FetchWithCurl sets the options on one handle; the callbacks then collect
 * body and headers in two buffers, feed an upload and install a client certificate.
 * PerformFollowingRedirects drives the transfer and is given two lambdas, one that rebuilds the
 * header fields for a hop and one that drops the reply so far. The objects the callbacks point to
 * are locals of FetchWithCurl or belong to the requester, and must live until the transfer ends.
 */
#include "net/url_fetch_curl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "net/curl_redirects.h"
#include "net/http_win_inet_session.h"
#include "net/url_fetch.h"

namespace quorvel::net {

namespace {

constexpr size_t kMebibyte = 1048576;
constexpr size_t kHeaderCapacity = 10241;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Appends to a ZoData and keeps a zero byte after its data.
bool AppendTerminated(ZoData& buffer, const char* data, size_t n, size_t capacity) {
  const size_t used = buffer.GetDataSize();
  if (buffer.GetAllocatedSize() < capacity && !buffer.SetBufferSize(capacity)) return false;
  // Strictly more than used + n is needed, as the zero byte takes one more place: 10 bytes in use
  // and 5 new ones need 16.
  if (buffer.GetAllocatedSize() <= used + n) return false;
  if (n > 0) std::memcpy(buffer.GetData() + used, data, n);
  buffer.SetUsableDataSize(used + n);
  buffer.GetData()[used + n] = 0;
  return true;
}

// Appending nothing is enough to reserve the capacity and write the zero byte, so an empty buffer
// can be read as a string too.
void StartEmpty(ZoData& buffer, size_t capacity) {
  buffer.Clear();
  AppendTerminated(buffer, nullptr, 0, capacity);
}

// Reports a failed client-certificate step: OpenSSL's reasons go to the
// application log; only without a buffer for them is the step named on the
// standard output. The certificate and key themselves are never written.
CURLcode CertificateProblem(const char* message, FetchCaller& caller) {
  std::unique_ptr<BIO, BioDeleter> errors(BIO_new(BIO_s_mem()));
  if (!errors) {
    std::printf("%s\n", message);
    ERR_clear_error();
    return CURLE_SSL_CERTPROBLEM;
  }
  // Printing also empties OpenSSL's error queue, as ERR_clear_error does in the branch above, so
  // no later call finds these entries.
  ERR_print_errors(errors.get());
  char* text = nullptr;
  const long length = BIO_get_mem_data(errors.get(), &text);
  ZoText line;
  // The memory BIO's data has no zero byte at its end, so the precision carries the length, held
  // to 8000 bytes.
  line.Format("%s: %.*s", message, static_cast<int>(std::min<long>(length, 8000)), text != nullptr ? text : "");
  caller.WriteLog(line);
  return CURLE_SSL_CERTPROBLEM;
}

// OpenSSL calls this while reading the key, and only when the key is encrypted. A phrase that does
// not fit is not handed over in part; the return value tells its length, as no zero byte is added.
int PassPhrase(char* buffer, int size, int, void* user) {
  const ZoText* phrase = static_cast<const ZoText*>(user);
  const int length = static_cast<int>(phrase->GetSize());
  if (length == 0 || length >= size) return 0;  // never a prompt on the terminal
  std::memcpy(buffer, phrase->GetTextEx(), static_cast<size_t>(length));
  return length;
}

// Every option step: the first failure is kept and later steps are skipped.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  template <typename T>
  Options& Set(CURLoption option, T value) {
    // The value reaches a variadic function, so its type must be the one the option expects: hence
    // 1L and the casts to long and curl_off_t at the calls.
    if (rc_ == CURLE_OK) rc_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  // Takes the result of a step that is no plain option. The step has already run as the argument,
  // even when an earlier one failed; only its result is then ignored.
  Options& Check(CURLcode rc) {
    if (rc_ == CURLE_OK) rc_ = rc;
    return *this;
  }
  CURLcode Result() const { return rc_; }

 private:
  CURL* handle_;
  CURLcode rc_ = CURLE_OK;
};

bool AddHeader(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // Appending to a non-empty list returns the same head, so the old pointer is given up first;
  // reset alone would free the list just grown. When appending fails, the old list stays owned.
  list.release();
  list.reset(grown);
  return true;
}

}  // namespace

size_t WriteBodyBlock(char* data, size_t size, size_t count, void* bodySink) {
  auto* sink = static_cast<BodySink*>(bodySink);
  ZoData* buffer = sink->body;
  size_t n = size * count;
  // Past the limit the transfer ends: what came beyond it is not read.
  if (sink->limit != 0 && buffer->GetDataSize() + n > sink->limit) {
    // With a limit of 10, 8 bytes held and a block of 5, n becomes 2 and the body is marked cut; a
    // body of exactly 10 bytes is not. The inner min keeps the unsigned subtraction from wrapping.
    n = sink->limit - std::min(sink->limit, buffer->GetDataSize());
    sink->cut = true;
  }
  // A length of 1500000 asks for 2097153 bytes: two mebibytes and the zero byte's place.
  const size_t length = buffer->GetDataSize() + n;
  // Grows in whole mebibytes, so a large body does not reallocate per block.
  const size_t capacity = length / kMebibyte * kMebibyte + kMebibyte + 1;
  if (!AppendTerminated(*buffer, data, n, capacity)) return 0;
  // A count short of the one offered makes libcurl stop with CURLE_WRITE_ERROR; FetchWithCurl
  // recognises a cut by the flag in the sink.
  return sink->cut ? 0 : n;
}

size_t WriteHeaderLine(char* data, size_t size, size_t count, void* headerBuffer) {
  auto* buffer = static_cast<ZoData*>(headerBuffer);
  const size_t n = size * count;
  // A new status line starts a new response: after redirections only the
  // last response's header block stays.
  if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) buffer->Clear();
  // A larger head grows to just what it needs: 10200 bytes held and a line of 100 ask for 10301.
  const size_t capacity = std::max(kHeaderCapacity, buffer->GetDataSize() + n + 1);
  return AppendTerminated(*buffer, data, n, capacity) ? n : 0;
}

size_t ReadBodyBlock(char* buffer, size_t size, size_t count, void* uploadSource) {
  auto* source = static_cast<UploadSource*>(uploadSource);
  const size_t total = source->body != nullptr ? source->body->GetSize() : 0;
  // Zero tells libcurl that the upload is finished. A body of 100000 bytes read in blocks of 65536
  // goes out as 65536, then 34464, then 0.
  if (source->position >= total) return 0;
  const size_t n = std::min(size * count, total - source->position);
  std::memcpy(buffer, source->body->GetTextEx() + source->position, n);
  source->position += n;
  return n;
}

// libcurl calls this with the SSL context of a connection it is about to set up; a result other
// than CURLE_OK ends the transfer. The context takes its own references to certificate and key, so
// the local owners may free theirs on return.
CURLcode SetUpClientCertificate(CURL*, void* sslContext, void* clientCertificateSource) {
  auto* source = static_cast<ClientCertificateSource*>(clientCertificateSource);
  SSL_CTX* context = static_cast<SSL_CTX*>(sslContext);
  const HttpRequester& requester = *source->requester;

  const ZoText& certificateText = requester.GetClientCertificate();
  // The BIO reads the requester's text in place, without a copy, so that text must stay unchanged
  // until it is parsed.
  std::unique_ptr<BIO, BioDeleter> certificateBio(
      BIO_new_mem_buf(certificateText.GetTextEx(), static_cast<int>(certificateText.GetSize())));
  if (!certificateBio) return CertificateProblem("BIO_new_mem_buf failed", *source->caller);
  std::unique_ptr<X509, X509Deleter> certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return CertificateProblem("PEM_read_bio_X509 failed", *source->caller);
  if (SSL_CTX_use_certificate(context, certificate.get()) != 1)
    return CertificateProblem("Use certificate failed", *source->caller);

  const ZoText& keyText = requester.GetClientKey();
  std::unique_ptr<BIO, BioDeleter> keyBio(BIO_new_mem_buf(keyText.GetTextEx(), static_cast<int>(keyText.GetSize())));
  if (!keyBio) return CertificateProblem("BIO_new_mem_buf failed", *source->caller);
  ZoText phrase(requester.GetKeyPassPhrase());
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PassPhrase, &phrase));
  if (!key) return CertificateProblem("Read key failed", *source->caller);
  // Has to come after the certificate: OpenSSL then compares the two, and a key that does not
  // belong to the certificate is refused here.
  if (SSL_CTX_use_PrivateKey(context, key.get()) != 1) return CertificateProblem("Use Key failed", *source->caller);
  return CURLE_OK;
}

int FetchWithCurl(FetchCaller& caller, HttpRequester& requester, bool xmlResponse, ZoText& baseUrl, int maxSize,
                  int timeoutSeconds, ZoText& statusCode, ZoText& reasonPhrase, ZoText& result) {
  requester.ApplyDefaults();
  result = "";
  const auto fail = [&result](CURLcode rc, const char* detail) {
    GetCurlErrorText(rc, result);
    if (detail != nullptr) {
      result += " ";
      result += detail;
    }
    return kFetchFailed;
  };

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    result = "CURL could not be initialized.";
    return kFetchFailed;
  }
  CURL* h = handle.get();

  ZoData body;
  // The first block is sized by the caller's expectation, within reason.
  StartEmpty(body, std::min<size_t>(maxSize > 0 ? static_cast<size_t>(maxSize) : 0, kMebibyte) + 1);
  // Without a size limit of the caller's the host's ceiling holds, and an
  // answer past it fails rather than fill the memory.
  const bool ceiling = maxSize <= 0;
  BodySink sink{&body, maxSize > 0 ? static_cast<size_t>(maxSize) : requester.GetAnswerCeiling(), false};
  ZoData header;
  StartEmpty(header, kHeaderCapacity);
  UploadSource upload{&requester.GetBody(), 0};
  std::unique_ptr<curl_mime, MimeDeleter> form;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  Options options(h);
  options.Set(CURLOPT_URL, requester.GetUrl().GetTextEx())
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_NOSIGNAL, 1L)
      // Redirections are followed here, hop by hop (curl_redirects.h).
      .Set(CURLOPT_FOLLOWLOCATION, 0L)
      // The answer is used as text: a body in a content coding libcurl
      // knows (gzip, deflate, br) is handed over decoded.
      .Set(CURLOPT_ACCEPT_ENCODING, "");

  const ZoText& method = requester.GetMethod();
  const ZoText& content = requester.GetBody();
  if (method.Compare("POST") == 0) {
    // The size is given explicitly so that a body containing zero bytes is sent whole. libcurl
    // keeps only the pointer, so the requester's body must not change during the transfer.
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(content.GetSize()))
        .Set(CURLOPT_POSTFIELDS, content.GetTextEx());
  } else if (method.Compare("FORM") == 0) {
    form.reset(curl_mime_init(h));
    if (!form) return fail(CURLE_OUT_OF_MEMORY, nullptr);
    for (const HttpRequester::FormField& field : requester.GetFormFields()) {
      curl_mimepart* part = curl_mime_addpart(form.get());
      if (part == nullptr) return fail(CURLE_OUT_OF_MEMORY, nullptr);
      options.Check(curl_mime_name(part, field.first.GetTextEx()))
          .Check(curl_mime_data(part, field.second.GetTextEx(), field.second.GetSize()));
    }
    options.Set(CURLOPT_MIMEPOST, form.get());
  } else if (method.Compare("PUT") == 0) {
    options.Set(CURLOPT_UPLOAD, 1L)
        .Set(CURLOPT_READFUNCTION, ReadBodyBlock)
        .Set(CURLOPT_READDATA, &upload)
        .Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.GetSize()));
  } else if (method.Compare("HEAD") == 0) {
    options.Set(CURLOPT_NOBODY, 1L);
  } else if (method.Compare("GET") != 0) {
    // DELETE and the like go out under their own name, not as a GET.
    options.Set(CURLOPT_CUSTOMREQUEST, method.GetTextEx());
  }

  options.Set(CURLOPT_USERAGENT, requester.GetUserAgent().GetTextEx());
  if (requester.GetPort().GetSize() > 0)
    options.Set(CURLOPT_PORT, static_cast<long>(std::strtoul(requester.GetPort().GetTextEx(), nullptr, 10)));
  options.Set(CURLOPT_WRITEFUNCTION, WriteBodyBlock)
      .Set(CURLOPT_WRITEDATA, static_cast<void*>(&sink))
      .Set(CURLOPT_HEADERFUNCTION, WriteHeaderLine)
      .Set(CURLOPT_HEADERDATA, static_cast<void*>(&header))
      .Check(ApplyServerCertificateChecks(h, requester.GetCertificateAuthorities()));
  if (requester.GetUserName().GetSize() > 0) options.Set(CURLOPT_USERNAME, requester.GetUserName().GetTextEx());
  if (requester.GetPassword().GetSize() > 0) options.Set(CURLOPT_PASSWORD, requester.GetPassword().GetTextEx());
  if (requester.GetHttpVersion() == "HTTP/1.1")
    options.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  else if (requester.GetHttpVersion() == "HTTP/1.0")
    options.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  options.Set(CURLOPT_TIMEOUT, static_cast<long>(timeoutSeconds < 0 ? 0 : timeoutSeconds))
      // Without a time-out a server that stops sending is given up after
      // the sockets' own wait, as every other network wait of the server.
      .Set(CURLOPT_LOW_SPEED_LIMIT, 1L)
      .Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(net::Socket::kDefaultTimeout / 1000));
  if (options.Result() != CURLE_OK) return fail(options.Result(), nullptr);

  // The header fields of a hop: the caller's own (cookie, custom fields)
  // only for the first server, the body's only while the body goes.
  const bool post = method.Compare("POST") == 0;
  // The flag is returned beside the list because a null list is also a valid outcome, when there
  // is no field to send. Once a step fails the later ones are skipped and the partial list is
  // freed.
  const auto listHeaders = [&](bool ownFields, bool withBody) {
    std::unique_ptr<curl_slist, ListDeleter> list;
    bool listed = true;
    if (requester.GetAccept().GetSize() > 0)
      listed = listed && AddHeader(list, std::string("Accept: ") + requester.GetAccept().GetTextEx());
    if (requester.GetFrom().GetSize() > 0)
      listed = listed && AddHeader(list, std::string("From: ") + requester.GetFrom().GetTextEx());
    if (post && withBody && requester.GetContentType().GetSize() > 0) {
      listed = listed && AddHeader(list, std::string("Content-Type: ") + requester.GetContentType().GetTextEx());
      listed = listed && AddHeader(list, "Content-Length: " + std::to_string(content.GetSize()));
    }
    if (ownFields) {
      for (const ZoText& line : requester.GetHeaderLines()) listed = listed && AddHeader(list, line.GetTextEx());
    }
    if (!listed) list.reset();
    return std::make_pair(listed, std::move(list));
  };
  auto first = listHeaders(true, true);
  if (!first.first) {
    result = "A custom header could not be added to the list of headers in CURL.";
    return kFetchFailed;
  }
  headers = std::move(first.second);
  if (requester.GetCookie().GetSize() > 0) options.Set(CURLOPT_COOKIE, requester.GetCookie().GetTextEx());
  // libcurl does not copy the list; headers owns it until prepareHop puts another in its place.
  options.Set(CURLOPT_HTTPHEADER, headers.get()).Set(CURLOPT_ERRORBUFFER, errorBuffer);

  ClientCertificateSource certificate{&requester, &caller};
  if (requester.GetClientCertificate().GetSize() > 0 && requester.GetClientKey().GetSize() > 0) {
    options.Set(CURLOPT_SSL_CTX_FUNCTION, SetUpClientCertificate)
        .Set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&certificate));
  }
  if (options.Result() != CURLE_OK) return fail(options.Result(), nullptr);

  RedirectRoad road;
  // FORM sets both post and body, PUT only body, HEAD only head, and GET or DELETE none of them.
  road.post = post || method.Compare("FORM") == 0;
  road.head = method.Compare("HEAD") == 0;
  road.body = road.post || method.Compare("PUT") == 0;
  // A hop to another server gets at most Accept and From, plus the content fields when a POST
  // keeps its body; the caller's own lines are left out.
  road.prepareHop = [&](const RedirectHop& hop) {
    auto list = listHeaders(!hop.anotherServer, hop.keepsBody);
    if (!list.first) return CURLE_OUT_OF_MEMORY;
    headers = std::move(list.second);
    return curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  };
  // The position goes back to 0 so that a PUT body can be sent again from its start. The header
  // buffer needs no reset here, as WriteHeaderLine empties it at the next status line.
  road.forgetReply = [&] {
    StartEmpty(body, std::min<size_t>(sink.limit > 0 ? sink.limit : 0, kMebibyte) + 1);
    sink.cut = false;
    upload.position = 0;
    errorBuffer[0] = 0;
  };
  std::string detail;
  // CURLE_WRITE_ERROR also stands for a buffer that could not grow, so the code alone does not
  // show a cut; it is accepted only together with sink.cut.
  const CURLcode rc = PerformFollowingRedirects(h, requester.GetUrl().GetTextEx(), road, detail);
  // A body cut at the size limit ends the transfer early, and well.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut))
    return fail(rc, detail.empty() ? errorBuffer : detail.c_str());
  // With maxSize 1000 a body of 5000 bytes is kept as its first 1000 and goes on below; with no
  // maxSize, passing the ceiling is a failure.
  if (sink.cut && ceiling) {
    result.Format("The answer is larger than %zu bytes, the most a fetch without a size limit of its own keeps; "
                  "the transfer was stopped. A size limit (a web call's ResultSize, @URL's MAXRESULTSIZE) keeps "
                  "that many bytes of a larger answer.",
                  sink.limit);
    return kFetchFailed;
  }

  // The body is copied once, into the result, after the head; the head is
  // taken off in place.
  result.Clear();
  if (!result.SetBufferSize(header.GetDataSize() + body.GetDataSize() + 1)) return fail(CURLE_OUT_OF_MEMORY, nullptr);
  result.Append(header.GetData(), header.GetDataSize());
  result.Append(body.GetData(), body.GetDataSize());
  body.ReleaseData();
  // The recast works on result itself and fills in the status code and reason phrase; when it
  // returns false the caller gets kFetchBadResponse, distinct from the kFetchFailed of a transfer
  // that did not succeed.
  return requester.FormatResponse(xmlResponse, baseUrl, statusCode, reasonPhrase, result) ? kFetchDone
                                                                                         : kFetchBadResponse;
}

}  // namespace quorvel::net
