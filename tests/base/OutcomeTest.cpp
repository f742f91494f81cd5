// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/Outcome.h"

#include <gtest/gtest.h>

namespace {

// Checks that a failure travels up through Outcome values of different result types with its
// reason and kind intact, and which kinds IsLoginRefusal counts. ReadNumber, NumberText and
// CheckNumber form a chain from int to QString to no value at all.
Outcome<int> ReadNumber(bool fails)
{
    if (fails)
        return Failure{"the disk is gone", FailureKind::Local};
    return 7;
}

// A caller one level up hands a failure on without rewording it.
Outcome<QString> NumberText(bool fails)
{
    const Outcome<int> number = ReadNumber(fails);
    // Returning the Outcome<int> converts it to an Outcome<QString> that carries the failure; the
    // number is read only once this test has passed.
    if (!number)
        return number;
    return QString::number(*number);
}

Outcome<> CheckNumber(bool fails)
{
    const Outcome<QString> text = NumberText(fails);
    if (!text)
        return text;
    return {};
}

} // namespace

TEST(Outcome, AFailurePassedOnKeepsItsReasonAndKind)
{
    const Outcome<> checked = CheckNumber(true);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.Reason(), "the disk is gone");
    EXPECT_EQ(checked.Kind(), FailureKind::Local);

    const Outcome<QString> text = NumberText(false);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "7");
    // A success answers Kind too, with Other, so the kind alone does not tell success from
    // failure.
    EXPECT_EQ(text.Kind(), FailureKind::Other);
    EXPECT_TRUE(CheckNumber(false));
}

TEST(Outcome, OnlyLoginFaultsThatANewLoginCannotMendCountAsRefusals)
{
    const struct {
        FailureKind kind;
        bool refusal;
    } cases[] = {
        {FailureKind::LoginDenied, true},
        {FailureKind::HostKeyUnknown, true},
        {FailureKind::HostKeyChanged, true},
        {FailureKind::HostKeyUncheckable, true},
        {FailureKind::CertificateUntrusted, true},
        {FailureKind::PassphraseNeeded, true},
        {FailureKind::SessionLost, false},
        {FailureKind::TimedOut, false},
        {FailureKind::Refused, false},
        {FailureKind::Other, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoginRefusal(c.kind), c.refusal) << int(c.kind);
}
