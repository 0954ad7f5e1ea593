// Unicode for names: UTF-8 at the API, UTF-16 on the volume, and the letter case folding used to
// match names (and written as the exFAT up-case table, so that matching and the volume agree).

#include "ff_internal.h"

namespace ff {

namespace {

// Pairs where the even code point is the capital and the odd one the small letter.
bool is_even_capital_pair(WCHAR c) {
    // Within these ranges each capital sits at an even code point and its small letter at the next
    // odd one, so to_upper clears bit 0: 0x101 becomes 0x100, and 0x100 stays 0x100.
    return (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x481) ||
           (c >= 0x48A && c <= 0x4BF);
}

// Pairs where the odd code point is the capital and the even one the small letter.
bool is_odd_capital_pair(WCHAR c) {
    // In these ranges the capitals are odd, so to_upper keeps odd values and subtracts 1 from even
    // ones: 0x13A becomes 0x139.
    return (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
}

// Written in place of an unpaired surrogate half by utf16_to_utf8, so its output never carries a
// lone surrogate.
constexpr WCHAR kReplacement = 0xFFFD;

} // namespace

// Maps one UTF-16 unit to its capital through a chain of range tests, the first match winning; any
// unit that no test matches, surrogate halves included, comes back unchanged. exfat_name_hash and
// generate_upcase_table both call it, so hashing and the written table follow this one mapping.
WCHAR to_upper(WCHAR c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<WCHAR>(c - 0x20);
    }
    // Below 0xE0 only the ASCII letters handled above change.
    if (c < 0xE0) {
        return c;
    }
    if (c <= 0xFE) {
        // 0xF7 lies inside the small-letter range but has no capital, so it is kept; 0xE9 becomes
        // 0xC9.
        return c == 0xF7 ? c : static_cast<WCHAR>(c - 0x20);
    }
    if (c == 0xFF) {
        // The one Latin-1 small letter whose capital lies outside Latin-1.
        return 0x178;
    }
    if (is_even_capital_pair(c)) {
        return static_cast<WCHAR>(c & ~1u);
    }
    if (is_odd_capital_pair(c)) {
        return (c & 1) ? c : static_cast<WCHAR>(c - 1);
    }
    if (c == 0x3AC) {
        return 0x386;
    }
    if (c >= 0x3AD && c <= 0x3AF) {
        // 0x3AD becomes 0x388 and 0x3AF becomes 0x38A.
        return static_cast<WCHAR>(c - 0x25);
    }
    if (c == 0x3C2) {
        return 0x3A3;
    }
    if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) {
        return static_cast<WCHAR>(c - 0x20);
    }
    if (c == 0x3CC) {
        return 0x38C;
    }
    if (c == 0x3CD || c == 0x3CE) {
        // 0x3CD becomes 0x38E and 0x3CE becomes 0x38F.
        return static_cast<WCHAR>(c - 0x3F);
    }
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<WCHAR>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        // 0x451 becomes 0x401.
        return static_cast<WCHAR>(c - 0x50);
    }
    // Fullwidth letters, 0xFF41 becomes 0xFF21.
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return static_cast<WCHAR>(c - 0x20);
    }
    return c;
}

// Decodes one path segment, stopping at NUL, '/' or '\\' without consuming it, and returns the
// UTF-16 units written or -1. text is advanced only on success, to the terminator; the output is
// not NUL-terminated.
int utf8_segment_to_utf16(const char*& text, WCHAR* out, UINT capacity) {
    UINT length = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && *p != '/' && *p != '\\') {
        DWORD code = *p++;
        int continuation = 0;
        DWORD minimum = 0;
        // The payload bits of the lead byte start the code, and minimum is the smallest value that
        // needs this many bytes, used below to reject overlong forms.
        if (code >= 0xF0 && code <= 0xF4) {
            continuation = 3;
            code &= 0x07;
            minimum = 0x10000;
        } else if (code >= 0xE0) {
            continuation = 2;
            code &= 0x0F;
            minimum = 0x800;
        } else if (code >= 0xC2 && code <= 0xDF) {
            continuation = 1;
            code &= 0x1F;
            minimum = 0x80;
        } else if (code >= 0x80) {
            return -1;
        }
        for (int i = 0; i < continuation; i++) {
            // A NUL also fails this test, so a sequence cut short at the end of the string is
            // rejected without reading past the terminator.
            if ((*p & 0xC0) != 0x80) {
                return -1;
            }
            code = (code << 6) | (*p++ & 0x3F);
        }
        // E0 80 80 decodes to 0, below the minimum 0x800, and fails here; surrogate values are
        // refused since they cannot stand alone in UTF-16.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return -1;
        }
        UINT units = code >= 0x10000 ? 2 : 1;
        // Checked before writing so a surrogate pair is never split across the capacity limit.
        if (length + units > capacity) {
            return -1;
        }
        if (units == 2) {
            // U+1F600 becomes 0xF600, giving the high half 0xD83D and the low half 0xDE00.
            code -= 0x10000;
            out[length++] = static_cast<WCHAR>(0xD800 | (code >> 10));
            out[length++] = static_cast<WCHAR>(0xDC00 | (code & 0x3FF));
        } else {
            out[length++] = static_cast<WCHAR>(code);
        }
    }
    text = reinterpret_cast<const char*>(p);
    return static_cast<int>(length);
}

// Encodes length units as UTF-8 plus a terminating NUL. Returns false when the next character and
// the NUL would not fit, leaving the bytes written so far without a terminator.
bool utf16_to_utf8(const WCHAR* text, UINT length, char* out, UINT capacity) {
    UINT used = 0;
    for (UINT i = 0; i < length; i++) {
        DWORD code = text[i];
        // A high half followed by a low half is combined into one code point and both units are
        // consumed.
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = kReplacement;
        }
        BYTE bytes[4];
        UINT n;
        if (code < 0x80) {
            bytes[0] = static_cast<BYTE>(code);
            n = 1;
        } else if (code < 0x800) {
            bytes[0] = static_cast<BYTE>(0xC0 | (code >> 6));
            bytes[1] = static_cast<BYTE>(0x80 | (code & 0x3F));
            n = 2;
        } else if (code < 0x10000) {
            bytes[0] = static_cast<BYTE>(0xE0 | (code >> 12));
            bytes[1] = static_cast<BYTE>(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = static_cast<BYTE>(0x80 | (code & 0x3F));
            n = 3;
        } else {
            bytes[0] = static_cast<BYTE>(0xF0 | (code >> 18));
            bytes[1] = static_cast<BYTE>(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = static_cast<BYTE>(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = static_cast<BYTE>(0x80 | (code & 0x3F));
            n = 4;
        }
        // The +1 reserves room for the NUL, so writing out[used] after the loop stays within
        // capacity.
        if (used + n + 1 > capacity) {
            return false;
        }
        for (UINT k = 0; k < n; k++) {
            out[used++] = static_cast<char>(bytes[k]);
        }
    }
    out[used] = '\0';
    return true;
}

// Upcases each unit and feeds its low byte, then its high byte, into checksum16_add, so names that
// differ only in letter case give the same hash.
WORD exfat_name_hash(const WCHAR* name, UINT length) {
    WORD hash = 0;
    for (UINT i = 0; i < length; i++) {
        WCHAR c = to_upper(name[i]);
        hash = checksum16_add(hash, static_cast<BYTE>(c));
        hash = checksum16_add(hash, static_cast<BYTE>(c >> 8));
    }
    return hash;
}

// Identity stretches are written as 0xFFFF followed by their length; the table ends after the last
// code point that changes (the rest maps to itself).
void generate_upcase_table(void (*emit)(WORD unit, void* context), void* context) {
    DWORD last_changed = 0;
    for (DWORD c = 0; c < 0x10000; c++) {
        if (to_upper(static_cast<WCHAR>(c)) != c) {
            last_changed = c;
        }
    }
    DWORD c = 0;
    while (c <= last_changed) {
        DWORD run = 0;
        // Bounded by last_changed so the identity stretch after it is never written.
        while (c + run <= last_changed && to_upper(static_cast<WCHAR>(c + run)) == c + run) {
            run++;
        }
        // A single unchanged unit is written as itself, one word instead of two. Example: units 0
        // to 0x60 map to themselves, giving 0xFFFF, 97, and then 'a' (0x61) gives 0x41.
        if (run >= 2) {
            emit(0xFFFF, context);
            emit(static_cast<WORD>(run), context);
            c += run;
        } else {
            emit(to_upper(static_cast<WCHAR>(c)), context);
            c++;
        }
    }
}

} // namespace ff
