# The udev rule that gives the logged-in user read and write access to the maker's devices: hidraw nodes
# (HID) and USB device nodes (libusb: DFU, DfuSe, DECT), and the package's maintainer scripts that apply it to
# the maker's devices plugged in already. Made from the vendor-id setting:
#   cmake -DVENDOR_ID=<hex> -DTEMPLATE=<70-orvik.rules.in or debian/postinst.in> -DOUTPUT=<file> -P UdevRule.cmake
# (or include()d with the same variables). The id is four hexadecimal digits, with or without "0x"; anything
# else stops the build, as it would land in a root-read file. The neutral 0x0000 writes the rules commented
# out: they match nothing until the id is set.
if(NOT VENDOR_ID MATCHES "^(0[xX])?([0-9a-fA-F][0-9a-fA-F]?[0-9a-fA-F]?[0-9a-fA-F]?)$")
    message(FATAL_ERROR "ORVIK_HID_VENDOR_ID \"${VENDOR_ID}\" is not a 16-bit hexadecimal number (e.g. 0x1234)")
endif()
set(orvik_vendor_hex "000${CMAKE_MATCH_2}")
string(LENGTH "${orvik_vendor_hex}" orvik_vendor_length)
math(EXPR orvik_vendor_start "${orvik_vendor_length} - 4")
string(SUBSTRING "${orvik_vendor_hex}" ${orvik_vendor_start} 4 ORVIK_UDEV_VENDOR_ID)
string(TOLOWER "${ORVIK_UDEV_VENDOR_ID}" ORVIK_UDEV_VENDOR_ID)
# sysfs spells idVendor in lower case, the kernel's names of HID devices in upper case.
string(TOUPPER "${ORVIK_UDEV_VENDOR_ID}" ORVIK_UDEV_VENDOR_ID_UPPER)
if(ORVIK_UDEV_VENDOR_ID STREQUAL "0000")
    set(ORVIK_UDEV_RULE_PREFIX "# ")
else()
    set(ORVIK_UDEV_RULE_PREFIX "")
endif()
# The maintainer scripts' re-trigger of the maker's devices plugged in already (@ORVIK_UDEV_RETRIGGER@).
file(READ "${CMAKE_CURRENT_LIST_DIR}/debian/udev-retrigger.sh.in" ORVIK_UDEV_RETRIGGER)
string(CONFIGURE "${ORVIK_UDEV_RETRIGGER}" ORVIK_UDEV_RETRIGGER @ONLY)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
