// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <cassert>
#include <optional>
#include <utility>

// The one shape of an operation that can fail: its value, or the reason it failed, in words
// fit for the activity log or a message. Nothing throws; the caller decides who is told.
//
//     Outcome<QByteArray> Read(...);          return bytes;  or  return Failure{"why"};
//     Outcome<> Write(...);                   return {};     or  return Failure{"why"};

// A failed operation's reason. Converts to every Outcome, so a function returns it as it is.
struct Failure {
    QString reason;
};

template <typename T = void>
class [[nodiscard]] Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}
    Outcome(Failure failure) : reason_(std::move(failure.reason)) {}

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
    const QString& Reason() const { return reason_; }

private:
    std::optional<T> value_;
    QString reason_;
};

// An operation that gives nothing back but can fail. The default is success.
template <>
class [[nodiscard]] Outcome<void> {
public:
    Outcome() = default;
    Outcome(Failure failure) : failed_(true), reason_(std::move(failure.reason)) {}

    bool Ok() const { return !failed_; }
    explicit operator bool() const { return Ok(); }
    const QString& Reason() const { return reason_; }

private:
    bool failed_ = false;
    QString reason_;
};
