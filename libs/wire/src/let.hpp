#pragma once
// Early returns for the decoders and encoders of this library.

// Declares `var` from a Result, or returns its error.
#define WIRE_LET(var, expr)                                          \
    auto var##_result = (expr);                                      \
    if (!var##_result) return std::unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

#define WIRE_CHECK(expr)                                                  \
    do {                                                                  \
        if (auto check_result_ = (expr); !check_result_)                  \
            return std::unexpected(std::move(check_result_).error());     \
    } while (0)
