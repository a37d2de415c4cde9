/*
 * Performs one blocking HTTPS GET with libcurl and returns the status and, for 2xx answers, the
 * body. https_get sets up the handle and a Transfer on its stack; libcurl calls on_write for each
 * received piece, which reaches the Transfer through the user pointer. start_body runs before the
 * first piece is stored, or after the transfer when no piece came, so the caller's on_start
 * precedes its on_chunk calls.
 */
#include "net/https.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace lumora::net {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpsGetOptions* options = nullptr;
  HttpsResponse* response = nullptr;
  bool started = false;
  bool too_large = false;
  bool ok_status = false;
};

// Settles once whether this is a 2xx answer. Both on_write and https_get call it, and the started
// flag makes the repeats harmless.
void start_body(Transfer& t) {
  if (t.started) return;
  t.started = true;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  t.ok_status = status >= 200 && status < 300;
  if (!t.ok_status || !t.options->on_start) return;
  // A negative length means that the server sent none, and is passed on as nullopt.
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                  : std::nullopt);
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t n = size * count;
  start_body(t);
  // Returning the full count tells libcurl that the data was taken; a different count would abort
  // the transfer and lose the status.
  if (!t.ok_status) return n;  // error bodies are not kept
  // Tested before appending, so the body never grows beyond max_bytes; exactly max_bytes is still
  // accepted.
  if (t.response->body.size() + n > t.options->max_bytes) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.response->body.append(data, n);
  if (t.options->on_chunk) t.options->on_chunk(n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

HttpsResponse https_get(const std::string& url, const HttpsGetOptions& options) {
  static std::once_flag once;
  // The global set-up must run once, even when several threads make their first request together.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  if (!url.starts_with("https://")) throw std::runtime_error("refusing a non-HTTPS address");
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw std::runtime_error("the HTTP client could not be initialised");

  HttpsResponse response;
  // Holds pointers to locals of this function, which works because the transfer ends before
  // curl_easy_perform returns.
  Transfer t{curl.get(), &options, &response};
  char error[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (!options.accept.empty())
    headers.reset(curl_slist_append(nullptr, ("Accept: " + options.accept).c_str()));

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so the scheme check above is not enough: this keeps a redirect from
  // leading to plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer ends instead of hanging the update for ever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Together with the limit above: below 1 byte per second for 60 seconds ends the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
#ifdef LUMORA_TEST_CA_FILE
  // Test builds talk only to local fakes, certified by the test authority.
  curl_easy_setopt(c, CURLOPT_CAINFO, LUMORA_TEST_CA_FILE);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
#endif

  CURLcode rc = curl_easy_perform(c);
  // Comes before the rc test, because the aborted write also sets rc and would give a less exact
  // message.
  if (t.too_large)
    throw std::runtime_error("the answer is larger than " + std::to_string(options.max_bytes) +
                             " bytes");
  // The buffer can stay empty on some failures; the general text for the code is used then.
  if (rc != CURLE_OK)
    throw std::runtime_error(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // libcurl does not call on_write for an empty body, so on_start would otherwise be skipped.
  if (response.status >= 200 && response.status < 300) start_body(t);  // empty body
  return response;
}

}  // namespace lumora::net
