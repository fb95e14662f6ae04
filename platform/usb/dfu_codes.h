#pragma once
// The numbers of USB DFU 1.1 (and the DfuSe extension's use of them): device states, status codes, class
// requests and the functional descriptor's attribute bits. Held once here for the DFU library and the
// virtual DFU devices that answer it. Plain constants, any thread.
//   if (reply[4] == orvik::usb::dfu::dfuDNBUSY) ...

#include <cstdint>

namespace orvik::usb {

namespace dfu {
enum State : std::uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};
enum Status : std::uint8_t {
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};
enum Request : std::uint8_t {
    DETACH = 0,
    DNLOAD = 1,
    UPLOAD = 2,
    GETSTATUS = 3,
    CLRSTATUS = 4,
    GETSTATE = 5,
    ABORT = 6
};
// bmAttributes of the functional descriptor.
inline constexpr std::uint8_t canDownload = 0x01;
inline constexpr std::uint8_t canUpload = 0x02;
inline constexpr std::uint8_t manifestationTolerant = 0x04;
inline constexpr std::uint8_t willDetach = 0x08;
}  // namespace dfu

}  // namespace orvik::usb
