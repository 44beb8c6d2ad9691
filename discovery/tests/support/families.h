// The device families the library's tests and the benchmark open handles for,
// written out here independently of the library's own tables. Tests that
// check bytes on the wire write a family's wire form out literally instead.
#pragma once

#include <orvo/orvo.h>

// The application's family, {BF6DB409-C83D-44A3-A36D-21797D2F73F9}: "RENX".
inline constexpr OrvoGuid APP_GUID = {0xBF6DB409u, 0xC83Du, 0x44A3u, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};

// The one family that speaks "ZOKU", {85CE4A71-1F89-4AA2-8B4D-3B1FCE4D2941}.
inline constexpr OrvoGuid ZOKU_GUID = {0x85CE4A71u, 0x1F89u, 0x4AA2u, {0x8B, 0x4D, 0x3B, 0x1F, 0xCE, 0x4D, 0x29, 0x41}};
