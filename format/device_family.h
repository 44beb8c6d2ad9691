// The device family that the finder window and the `orvo` tool open their
// handles for unless told otherwise.
#ifndef BRISEL_FORMAT_DEVICE_FAMILY_H
#define BRISEL_FORMAT_DEVICE_FAMILY_H

#include <orvo/orvo.h>

namespace orvofmt {

// {BF6DB409-C83D-44A3-A36D-21797D2F73F9}
inline constexpr OrvoGuid kAppDeviceFamily = {
    0xBF6DB409u, 0xC83Du, 0x44A3u, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};

}  // namespace orvofmt

#endif
