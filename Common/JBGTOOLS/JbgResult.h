// The status an operation inside the codec returns: a typed value over int, so that a result
// cannot be dropped unread and a bit or a count cannot pass for a status. It carries any value,
// the codec's own codes and whatever a host's callback answered alike; the entry points, the
// callbacks and the public C header go on speaking int.
#pragma once

#include "JbgStatus.h"

class [[nodiscard]] JbgResult {
public:
    constexpr JbgResult(JbgStatus status) noexcept : value(status) {}

    // A callback may answer with any int (a start callback with any value of 1 or more); the
    // value goes on unchanged, so that the entry point returns what the host said.
    static constexpr JbgResult fromCallback(int answer) noexcept { return JbgResult(answer); }

    // The value handed out at an entry point or compared with by a rule of JbgStatus.h.
    [[nodiscard]] constexpr int code() const noexcept { return value; }

    friend constexpr bool operator==(JbgResult a, JbgResult b) noexcept { return a.value == b.value; }

private:
    explicit constexpr JbgResult(int answer) noexcept : value(answer) {}
    int value;
};

// The three rules of JbgStatus.h, for typed results.
[[nodiscard]] constexpr bool jbgIsReady(JbgResult result) noexcept
{
    return result.code() >= JbgOk;
}

[[nodiscard]] constexpr bool jbgIsOk(JbgResult result) noexcept
{
    return result.code() == JbgOk;
}

[[nodiscard]] constexpr bool jbgIsError(JbgResult result) noexcept
{
    return result.code() < 0;
}

// For a function with a local JbgResult `status` and one release block at the label `done`:
// takes the result of `call` and goes to the release block unless `rule` (one of the three
// above) lets it go on, so that the one way out stays the only one.
#define JBG_CHECK(rule, call)                                                                                          \
    do {                                                                                                               \
        status = (call);                                                                                               \
        if (!rule(status))                                                                                             \
            goto done;                                                                                                 \
    } while (0)
