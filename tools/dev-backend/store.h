#pragma once

#include "crypto.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace dev_backend {

struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UserRecord {
  std::string id;
  std::string email;
  std::optional<std::string> first_name, last_name, phone, default_dsp_params_id, facebook_id,
      apple_id;
  bool hide_number = false;
  bool phone_verified = false;
};

struct DspSetRecord {
  std::string id;
  std::string user_id;
  std::optional<std::string> stable_id, hearing_profile_id, type, optimization_algorithm_id,
      processing_algorithm_id, name;
  std::int64_t timestamp_ms = 0;
  std::optional<std::string> parameters_json;  // JSON text of the "parameters" value
};

struct HearingProfileRecord {
  std::string id;
  std::string user_id;
  std::optional<std::string> type, name, client_version, client_user_agent;
  std::int64_t timestamp_ms = 0;
};

struct EventRecord {
  std::optional<std::string> device_id;
  std::optional<std::int64_t> event_id;
  std::optional<std::string> event_type;
  std::optional<std::string> user_id;
  std::int64_t received_ms = 0;
  std::string body_json;
};

enum class TokenKind { access, refresh };

// SQLite database of the service. One connection, serialised by a mutex; every
// statement binds its values.
class Store {
 public:
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // False when the e-mail is taken. The sets are stored with the user and the
  // first becomes the default.
  bool create_user(const UserRecord& user, const PasswordHash& password,
                   const std::vector<DspSetRecord>& initial_sets);
  bool email_exists(const std::string& email);
  std::optional<std::pair<UserRecord, PasswordHash>> find_login(const std::string& email);
  std::optional<UserRecord> find_user(const std::string& id);
  // The account linked to a Facebook or an Apple user id.
  enum class Link { facebook, apple };
  std::optional<UserRecord> find_linked_user(Link link, const std::string& provider_id);
  enum class UserUpdate { done, email_taken, no_such_set };
  // Writes the user's fields. A default set must be one of the user's own sets,
  // or `set_free_default` (the passthrough id); it is checked in the same
  // transaction as the write, so a set deleted meanwhile is never named.
  UserUpdate update_user(const UserRecord& user, const std::string& set_free_default = {});
  // Makes the set the user's default in one statement; false when the user has no
  // such set (deleted by a request that ran first, say).
  bool make_default_set(const std::string& user_id, const std::string& set_id);
  // Clears the user's default when it is this set.
  void clear_default_set(const std::string& user_id, const std::string& set_id);
  void delete_user(const std::string& id);

  void add_token(const std::string& token_hash, const std::string& user_id, TokenKind kind,
                 std::int64_t expires_ms);
  std::optional<std::string> user_for_token(const std::string& token_hash, TokenKind kind,
                                            std::int64_t now_ms);
  void expire_tokens(std::int64_t now_ms, bool include_refresh);

  std::vector<DspSetRecord> list_sets(const std::string& user_id);
  std::optional<DspSetRecord> find_set(const std::string& id, const std::string& user_id);
  bool stable_id_in_use(const std::string& user_id, const std::string& stable_id);
  void insert_set(const DspSetRecord& set);
  // All in one transaction (seeding a large account).
  void insert_sets(const std::vector<DspSetRecord>& sets);
  void update_set(const DspSetRecord& set);
  bool delete_set(const std::string& id, const std::string& user_id);

  void insert_hearing_profile(const HearingProfileRecord& profile);
  std::optional<HearingProfileRecord> find_hearing_profile(const std::string& id,
                                                           const std::string& user_id);
  std::vector<HearingProfileRecord> list_hearing_profiles(const std::string& user_id);

  // False when the device already sent an event with that id (a retried batch).
  bool insert_event(const EventRecord& event);
  std::vector<EventRecord> list_events();
  // Events stored for that user, or (no user) for that device's signed-out events.
  std::int64_t count_events(const std::optional<std::string>& user_id, const std::optional<std::string>& device_id);

  void record_password_reset(const std::string& email, std::int64_t now_ms);

 private:
  void exec(const char* sql);
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

}  // namespace dev_backend
