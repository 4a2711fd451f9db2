#pragma once

#include <cstddef>

namespace orv
{

/** True when the bytes, up to `size` or the first zero byte (where every reader of such text
    stops), are well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
    surrogates, nothing above U+10FFFF. The framework checks text only in debug builds, and its own
    check admits overlong forms and trusts a lead byte's announced length: its readers then step
    past the end of a text that ends in a lead byte, and its string copies, which size such a text
    by its decoded characters but copy it byte by byte, write past the end of the copy. */
bool isWellFormedUtf8 (const char* data, std::size_t size);

} // namespace orv
