#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace foundation {

class DispatchQueue;

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity only
    UserInfo userInfo;

    template <typename T>
    const T* info(const std::string& key) const {
        auto it = userInfo.find(key);
        if (it == userInfo.end()) return nullptr;
        return std::any_cast<T>(&it->second);
    }
};

class NotificationCenter;

// Removes its observer when destroyed or reset.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;
    ~ObserverToken();
    void reset();
    explicit operator bool() const { return id_ != 0; }

private:
    friend class NotificationCenter;
    ObserverToken(NotificationCenter* center, std::uint64_t id) : center_(center), id_(id) {}
    NotificationCenter* center_ = nullptr;
    std::uint64_t id_ = 0;
};

class NotificationCenter {
public:
    static NotificationCenter& defaultCenter();
    NotificationCenter() = default;

    using Handler = std::function<void(const Notification&)>;
    // name empty: every notification; object null: from any sender; queue null:
    // delivered synchronously on the posting thread, else posted to that queue.
    [[nodiscard]] ObserverToken addObserver(const std::string& name, const void* object, DispatchQueue* queue,
                                            Handler handler);
    [[nodiscard]] ObserverToken addObserver(const std::string& name, Handler handler) {
        return addObserver(name, nullptr, nullptr, std::move(handler));
    }

    // Delivers to every matching observer before returning. An observer removed
    // during the delivery (by itself or another one) is not called afterwards.
    void post(const std::string& name, const void* object = nullptr, UserInfo userInfo = {});
    void post(const Notification& notification);

    void removeObserver(std::uint64_t id);
    std::size_t observerCount() const;

private:
    struct Observer {
        std::uint64_t id;
        std::string name;
        const void* object;
        DispatchQueue* queue;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<std::atomic<bool>> alive;
    };
    mutable std::recursive_mutex mutex_;
    std::vector<Observer> observers_;
    std::uint64_t nextId_ = 1;
};

}  // namespace foundation
