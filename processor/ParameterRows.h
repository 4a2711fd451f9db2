#pragma once

// Compile-time row lookup for code on the audio thread: ONDREL_ROW ("gate.external") is the
// row's constant index, so reading a parameter never searches the table, and an id that is not
// in the table does not compile.

#include <string_view>
#include <type_traits>

#include "ParameterSpecs.h"

namespace orv::detail
{
constexpr int checkedRow (std::string_view id)
{
    const int row = parameterIndex (id);
    return row >= 0 ? row : throw "not a parameter id";
}
} // namespace orv::detail

#define ONDREL_ROW(id) (std::integral_constant<int, ::orv::detail::checkedRow (id)>::value)
