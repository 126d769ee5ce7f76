/*
 * Checks a user name and password against the host's PAM service on a pool of threads, so that a
 * slow PAM call does not hold up the caller. ValidateHostAccount answers from recent verdicts when
 * it can and otherwise queues a job; a worker in RunJobs takes it, runs PamAuthenticate without
 * the lock and reports through the callback. mutex_ guards the queue, the settings and the kept
 * verdicts, and wake_ tells the workers of new jobs or of the end. The callback may therefore run
 * on the caller's thread or on a worker's, in both cases outside the lock.
 */
#include "engine/auth/PamAccountCheck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/DateTime.h"
#include "platform/Thread.h"

namespace ky {

namespace {

// Refusals are kept as well as passes, so a change on the host may take up to a minute to show.
constexpr uint64_t kVerdictKeptMs = 60000;
constexpr size_t kMaxQueuedChecks = 256;
constexpr size_t kMaxKeptVerdicts = 4096;
constexpr size_t kSecretSize = 32;

struct Conversation {
  const std::string* user;
  const std::string* password;
};

// Answers PAM's prompts: the password where input is hidden, the user name
// where it is echoed; messages are acknowledged.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const auto* conversation = static_cast<const Conversation*>(data);
  // PAM releases the array and each reply with free, hence calloc and strdup; the zeroed entries
  // stay null for messages that need no reply.
  auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const std::string* text = nullptr;
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        text = conversation->password;
        break;
      case PAM_PROMPT_ECHO_ON:
        text = conversation->user;
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        continue;
      default:
        // On an error PAM gets no array, so the replies made so far, which may hold the password,
        // are wiped and freed here.
        for (int k = 0; k < i; ++k) {
          if (answers[k].resp != nullptr) {
            OPENSSL_cleanse(answers[k].resp, std::strlen(answers[k].resp));
            std::free(answers[k].resp);
          }
        }
        std::free(answers);
        return PAM_CONV_ERR;
    }
    answers[i].resp = strdup(text->c_str());
  }
  *responses = answers;
  return PAM_SUCCESS;
}

}  // namespace

bool PamAuthenticate(const AccountCheckSettings& settings, const std::string& user, const std::string& password) {
  if (user.empty() || password.empty()) return false;
  // A folder without the service's file (nor "other") is no PAM to ask;
  // libpam's own failure path would leak on it.
  if (!settings.PamConfigFolder.empty() &&
      ::access((settings.PamConfigFolder + "/" + settings.PamService).c_str(), R_OK) != 0 &&
      ::access((settings.PamConfigFolder + "/other").c_str(), R_OK) != 0)
    return false;
  // PAM keeps a pointer to this for its callbacks, so it must live until pam_end.
  Conversation conversation{&user, &password};
  const pam_conv conv{Converse, &conversation};
  pam_handle_t* handle = nullptr;
  const std::string& service = settings.PamService.empty() ? std::string("kyengine") : settings.PamService;
  const int started = settings.PamConfigFolder.empty()
                          ? pam_start(service.c_str(), user.c_str(), &conv, &handle)
                          : pam_start_confdir(service.c_str(), user.c_str(), &conv, settings.PamConfigFolder.c_str(),
                                              &handle);
  if (started != PAM_SUCCESS || handle == nullptr) return false;
  int result = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A right password is not enough: this step lets PAM refuse an account that has, for example,
  // expired.
  if (result == PAM_SUCCESS) result = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, result);
  return result == PAM_SUCCESS;
}

class PamAccountCheck::Worker : public Thread {
 public:
  explicit Worker(PamAccountCheck& owner) : owner_(owner) {}
  ~Worker() override { WaitFor(); }

 protected:
  void Execute() override { owner_.RunJobs(); }

 private:
  PamAccountCheck& owner_;
};

PamAccountCheck::PamAccountCheck(size_t threads, MillisecondClock clock)
    : clock_(std::move(clock)), threads_(threads == 0 ? 1 : threads) {
  if (!clock_) clock_ = [] { return NowMonotonicMs(); };
  // The verdicts are keyed by an HMAC under this random secret, so the map holds no password text.
  secret_.resize(kSecretSize);
  if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1) throw std::runtime_error("RAND_bytes failed");
}

PamAccountCheck::~PamAccountCheck() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Must run without the lock, which the workers need to finish. They drain the queue first, so
  // each waiting job still gets its verdict.
  workers_.clear();  // joins
}

PamAccountCheck& PamAccountCheck::Engine() {
  static PamAccountCheck pool;
  return pool;
}

void PamAccountCheck::SetSettings(const AccountCheckSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  kept_.clear();
  ++generation_;
}

std::string PamAccountCheck::CacheKey(const std::string& user, const std::string& password) const {
  std::string text = user;
  // The separator keeps "ab" with "c" apart from "a" with "bc".
  text += '\0';
  text += password;
  uint8_t mac[32];
  size_t size = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret_.data(), secret_.size(),
                 reinterpret_cast<const uint8_t*>(text.data()), text.size(), mac, sizeof mac, &size))
    throw std::runtime_error("HMAC-SHA256 failed");
  OPENSSL_cleanse(text.data(), text.size());
  return std::string(reinterpret_cast<const char*>(mac), size);
}

void PamAccountCheck::ValidateHostAccount(std::string user, std::string password, Verdict verdict) {
  if (user.empty() || password.empty()) {
    verdict(false);
    return;
  }
  std::string key = CacheKey(user, password);
  {
    std::unique_lock lock(mutex_);
    const auto kept = kept_.find(key);
    if (kept != kept_.end() && kept->second.expires > clock_()) {
      const bool valid = kept->second.valid;
      // Unlocked first so that the callback may call back into this object without a deadlock.
      lock.unlock();
      OPENSSL_cleanse(password.data(), password.size());
      verdict(valid);
      return;
    }
    // With 256 jobs waiting, or while stopping, the check is refused at once and that refusal is
    // not kept.
    if (jobs_.size() < kMaxQueuedChecks && !stopping_) {
      // The threads start with the first check: most engines never ask.
      while (workers_.size() < threads_) {
        workers_.push_back(std::make_unique<Worker>(*this));
        workers_.back()->Start();
      }
      jobs_.push_back(Job{std::move(user), std::move(password), std::move(key), settings_, std::move(verdict)});
      lock.unlock();
      wake_.notify_one();
      return;
    }
  }
  OPENSSL_cleanse(password.data(), password.size());
  verdict(false);
}

void PamAccountCheck::RunJobs() {
  for (;;) {
    Job job;
    uint64_t generation;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Waking with an empty queue means stopping; while jobs remain, the loop goes on even then.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      generation = generation_;
    }
    const bool valid = PamAuthenticate(job.settings, job.user, job.password);
    OPENSSL_cleanse(job.password.data(), job.password.size());
    {
      std::lock_guard lock(mutex_);
      if (generation == generation_) {
        // Expired entries are not removed one by one; the whole map is dropped at 4096 entries,
        // which costs only repeated checks.
        if (kept_.size() >= kMaxKeptVerdicts) kept_.clear();
        kept_[job.key] = Kept{valid, clock_() + kVerdictKeptMs};
      }
    }
    job.verdict(valid);
  }
}

}  // namespace ky
