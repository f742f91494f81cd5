// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>

// The one shape of an operation that can fail: its value, or the reason it failed, in words
// fit for the activity log or a message, and what kind of fault it was. Nothing throws; the
// caller decides who is told, and decides by the kind, never by reading the words.
//
//     Outcome<QByteArray> Read(...);          return bytes;  or  return Failure{"why"};
//     Outcome<> Write(...);                   return {};     or  return Failure{"why",
//     FailureKind::Local};

// What went wrong, as far as the code that saw the fault can tell. Set where the fault is
// known; everything else is Other.
enum class FailureKind {
    Other,
    Local,                // on this machine: a file that cannot be read, the store, a name
    Refused,              // the server answered and said no
    LoginDenied,          // the server refused the user, the password or the key
    HostKeyUnknown,       // the SSH host key is neither known nor pinned
    HostKeyChanged,       // the SSH host key differs from the one on record or pinned
    HostKeyUncheckable,   // the SSH host key could not be had or checked at all
    CertificateUntrusted, // the server's TLS certificate is not trusted
    PassphraseNeeded,     // the key file is locked and no passphrase was given
    DirectoryMissing,     // the server has no such directory for the file
    TargetExists,         // the server will not put the file where one is already
    SessionLost,          // the connection to the server ended
    TimedOut,             // no answer within the time allowed
};

// A failed operation's reason and kind. Converts to every Outcome, so a function returns it
// as it is.
struct Failure {
    QString reason;
    FailureKind kind = FailureKind::Other;
};

// A failure that a new login cannot mend: the same credentials or key meet the same answer.
inline bool IsLoginRefusal(FailureKind kind)
{
    switch (kind) {
    case FailureKind::LoginDenied:
    case FailureKind::HostKeyUnknown:
    case FailureKind::HostKeyChanged:
    case FailureKind::HostKeyUncheckable:
    case FailureKind::CertificateUntrusted:
    case FailureKind::PassphraseNeeded:
        return true;
    default:
        return false;
    }
}

template <typename T = void>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(Failure failure) : failure_(std::move(failure)) {}
    // A failure of another operation passes on as it is, with its kind: `return other;`.
    // Only a failed outcome may be passed on so.
    template <typename U, typename = std::enable_if_t<!std::is_same_v<U, T>>>
    Outcome(const Outcome<U>& failed) : failure_(failed.Fail())
    {
        assert(!failed.Ok());
    }

    bool Ok() const { return value_.has_value(); }
    explicit operator bool() const { return Ok(); }

    const T& Value() const
    {
        assert(Ok());
        return *value_;
    }
    T& Value()
    {
        assert(Ok());
        return *value_;
    }
    const T* operator->() const { return &Value(); }
    const T& operator*() const { return Value(); }

    // Empty while Ok().
    const QString& Reason() const { return failure_.reason; }
    // Other while Ok().
    FailureKind Kind() const { return failure_.kind; }
    // The failure, to hand on with its kind.
    const Failure& Fail() const { return failure_; }

private:
    std::optional<T> value_;
    Failure failure_;
};

// An operation that gives nothing back but can fail. The default is success.
template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failed_(true), failure_(std::move(failure)) {}
    template <typename U, typename = std::enable_if_t<!std::is_void_v<U>>>
    Outcome(const Outcome<U>& failed) : failed_(true), failure_(failed.Fail())
    {
        assert(!failed.Ok());
    }

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return Ok(); }
    const QString& Reason() const { return failure_.reason; }
    FailureKind Kind() const { return failure_.kind; }
    const Failure& Fail() const { return failure_; }

private:
    bool failed_ = false;
    Failure failure_;
};
