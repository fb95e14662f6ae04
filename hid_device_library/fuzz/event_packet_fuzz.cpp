// QXP packets a device sends on its own (events: child headsets attaching and leaving, battery,
// busy light, Bluetooth search), taken the whole way the library takes them: a DECT base with a headset
// behind it on the simulated HID bus sends the input report, and the device manager, reading the
// shipped configuration, dispatches it. Waits run on a virtual clock.
// Input: the packet as the base sends it (padded or cut to the 63-byte value array).

#include "QXSharedDeviceTable.h"
#include "c_QXDeviceManager.h"
#include "platform/files/atomic_file.h"
#include "platform/hid/backend.h"
#include "platform/hid/main_loop.h"
#include "platform/hid/simulated/simulated_backend.h"
#include "platform/hid/simulated/virtual_headset.h"
#include "platform/time/virtual_clock.h"
#include "platform/usb_location/location_id.h"

#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> text(const char* s) {
    return std::vector<std::uint8_t>(s, s + std::char_traits<char>::length(s) + 1);
}

void removeSharedTable() {
    if (int id = ::shmget(QXSharedDeviceTable_MemoryKey(), 0, 0); id >= 0)
        ::shmctl(id, IPC_RMID, nullptr);
    if (int id = ::semget(QXSharedDeviceTable_SemaphoreKey(), 0, 0); id >= 0)
        ::semctl(id, 0, IPC_RMID);
}

void releaseValue(c_QXDevice*, t_buttonEvent, bool, void*, c_object value) {
    value.c_object_deleteObject();
}

// One bus for the whole run, set up on the first input; the shared table is this process's own.
struct Bus {
    Bus() {
        const int unique = static_cast<int>(::getpid() & 0xFFFF);
        ::setenv("ORVIK_SHM_KEY", std::to_string(0x4F460000 | unique).c_str(), 1);
        ::setenv("ORVIK_SEM_KEY", std::to_string(0x4F470000 | unique).c_str(), 1);
        std::string folder = (std::filesystem::temp_directory_path() / "event_packet_fuzz.XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            std::abort();
        ::setenv("ORVIK_LOCK_DIR", folder.c_str(), 1);
        removeSharedTable();
        std::atexit(removeSharedTable);
        orvik::hid::setDefaultBackend(backend);

        configuration =
            orvik::files::readAll(ORVIK_SOURCE_DIR "/hid_device_library/Resources/DeviceParameters.xml").value_or("");
        manager = std::make_unique<c_QXDeviceManager>(static_cast<std::int32_t>(configuration.size()),
                                                      configuration.data(), folder + "/DeviceSettings.xml", nullptr,
                                                      nullptr, nullptr, nullptr, &releaseValue, nullptr);
        // A DECT base on address 4, its headset at address 2.
        orvik::hid::VirtualHeadsetConfig config;
        config.properties.productId = 0x0B20;
        const std::array<std::uint8_t, 1> ports{3};
        config.properties.locationId = orvik::usb::locationId(1, ports);
        config.address = 4;
        config.productTypeId = 0x0B20;
        config.firmwareVersion = "2.0";
        base = orvik::hid::VirtualHeadset::create(config);
        base->setParameter(0x02, 0x10, text("BASE-1"));
        base->setParameter(0x02, 0x14, {0x0B, 0x28}, 2);
        base->setParameter(0x02, 0x11, text("DECT HS"), 2);
        base->setParameter(0x02, 0x12, text("3.1"), 2);
        base->setParameter(0x02, 0x10, text("HS-7"), 2);
        backend->plug(base);
        run();
        if (!manager->c_QXDeviceManager_GetFirstDevice())
            std::abort();  // the harness itself is broken
    }

    void run() {
        while (orvik::hid::dispatchMainLoop() != 0) {
        }
    }

    orvik::time::VirtualClock clock;
    orvik::time::ScopedClock scopedClock{clock};
    std::shared_ptr<orvik::hid::SimulatedBackend> backend = orvik::hid::SimulatedBackend::create();
    std::string configuration;
    std::unique_ptr<c_QXDeviceManager> manager;
    std::shared_ptr<orvik::hid::VirtualHeadset> base;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Bus* bus = new Bus;  // lives to the end of the run: devices hold the main loop's tasks
    if (size == 0 || size > 63)
        return 0;
    bus->base->clearTransfers();  // what the host wrote before is of no interest and would pile up
    bus->base->sendPacket(std::vector<std::uint8_t>(data, data + size));
    bus->run();
    return 0;
}
