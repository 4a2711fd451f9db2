/*
 * Walks the bytes one encoded character at a time, rejecting the text at the first bad sequence
 * and accepting it at the end or at a zero byte.
 */
#include "Utf8.h"

#include <cstdint>

namespace orv
{

bool isWellFormedUtf8 (const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);

    for (std::size_t i = 0; i < size && bytes[i] != 0;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        std::size_t extra = 0;
        std::uint32_t codePoint = 0, smallest = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1, codePoint = lead & 0x1Fu, smallest = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            extra = 2, codePoint = lead & 0x0Fu, smallest = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            extra = 3, codePoint = lead & 0x07u, smallest = 0x10000;
        else
            return false;

        // size - i counts the lead byte too: with extra = 2 and three bytes left, 3 <= 2 is false
        // and decoding goes on, while two bytes left fail here before any read past size.
        if (size - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xC0u) != 0x80u)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }

        if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

} // namespace orv
