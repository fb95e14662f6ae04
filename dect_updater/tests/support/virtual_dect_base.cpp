/*
 * Plays a DECT base on a simulated USB device, down to flash contents and deliberate faults. A
 * host report enters through received(), take() rebuilds and acknowledges messages, and handle()
 * carries out the request on the addressed processor. Answers go back through reply(),
 * sendMessage() and sendReport(), which cuts in the outgoing faults. Link state and processors are
 * shared under mutex_, and delayed work comes back through later() on the current clock. After
 * plug(), the host has to send HI_SYNC before its messages are taken.
 */
#include "dect_updater/tests/support/virtual_dect_base.h"

#include "platform/time/clock.h"

#include <algorithm>

namespace dect::testing {

namespace {

constexpr std::size_t kReport = 64;
constexpr std::uint64_t kPage = 4096;

// The table entry of the CCITT polynomial, bit by bit (independent of the engine's table).
std::uint16_t ccitt(std::uint8_t index) {
    // The index goes into the top byte and is shifted out bit by bit; each 1 that leaves brings in
    // the polynomial. Index 1 becomes 0x8000 after seven shifts and 0x1021 after the eighth.
    std::uint16_t r = static_cast<std::uint16_t>(index << 8);
    for (int bit = 0; bit < 8; ++bit)
        r = (r & 0x8000) ? static_cast<std::uint16_t>((r << 1) ^ 0x1021) : static_cast<std::uint16_t>(r << 1);
    return r;
}

void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int k = 0; k < 4; ++k)
        v.push_back(static_cast<std::uint8_t>(x >> (8 * k)));
}

std::uint32_t get32(const std::vector<std::uint8_t>& m, std::size_t at) {
    return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<std::uint32_t>(m[at + 3]) << 24;
}

}  // namespace

// Erased flash is simply a missing page, which read() reports as 0xFF. Whole 4096-byte pages go,
// so a shorter length still clears the full page it touches.
void VirtualProcessor::erase(std::uint64_t address, std::uint64_t length) {
    for (std::uint64_t page = address / kPage; page * kPage < address + length; ++page)
        pages.erase(page);
}

// Like real flash, programming can only turn ones into zeros: 0x0F written over 0xF0 leaves 0x00.
// A write without an erase before it therefore shows up in crc().
void VirtualProcessor::program(std::uint64_t address, std::span<const std::uint8_t> data) {
    for (std::size_t k = 0; k < data.size(); ++k) {
        const std::uint64_t at = address + k;
        auto& page = pages[at / kPage];
        // The lookup creates an empty page on first use; it must hold 0xFF before bits can be
        // cleared in it.
        if (page.empty())
            page.assign(kPage, 0xFF);
        page[at % kPage] &= data[k];
    }
}

// Sets the bytes outright, whatever was there, so contents can be prepared without an erase. It
// does not touch the erase and write counters.
void VirtualProcessor::load(std::uint64_t address, std::span<const std::uint8_t> data) {
    for (std::size_t k = 0; k < data.size(); ++k) {
        const std::uint64_t at = address + k;
        auto& page = pages[at / kPage];
        if (page.empty())
            page.assign(kPage, 0xFF);
        page[at % kPage] = data[k];
    }
}

std::vector<std::uint8_t> VirtualProcessor::read(std::uint64_t address, std::size_t length) const {
    std::vector<std::uint8_t> out(length, 0xFF);
    for (std::size_t k = 0; k < length; ++k) {
        const std::uint64_t at = address + k;
        // Uses find() because reading must not create pages; addresses without one keep the 0xFF
        // the buffer started with.
        auto page = pages.find(at / kPage);
        if (page != pages.end())
            out[k] = page->second[at % kPage];
    }
    return out;
}

std::uint16_t VirtualProcessor::crc(std::uint64_t address, std::size_t length) const {
    const auto bytes = read(address, length);
    std::uint16_t crc = 0xFFFF;
    for (std::uint8_t b : bytes) {
        // Variant 1 shifts right and indexes with the low byte, the other shifts left and indexes
        // with the high byte; both use the same table entries. A single 0xFF gives 0x00FF in
        // variant 1 and 0xFF00 otherwise.
        if (crcVariant == 1)
            crc = static_cast<std::uint16_t>((crc >> 8) ^ ccitt(static_cast<std::uint8_t>(crc ^ b)));
        else
            crc = static_cast<std::uint16_t>((crc << 8) ^ ccitt(static_cast<std::uint8_t>((crc >> 8) ^ b)));
    }
    // XOR with a nonzero constant guarantees a value that differs from the true sum.
    return wrongCrc ? static_cast<std::uint16_t>(crc ^ 0x5A5A) : crc;
}

VirtualDectBase::VirtualDectBase(orvik::usb::SimulatedInterruptBackend& backend, VirtualBaseConfig config)
    : backend_(backend), config_(config) {}

VirtualDectBase::~VirtualDectBase() {
    std::lock_guard lock(mutex_);
    if (usb_)
        backend_.unplug(usb_);
}

// A processor added at an address already in use replaces the earlier one. Addresses below 10
// count as the base itself and decide its product id; from 10 up, a mode change does not affect
// USB.
void VirtualDectBase::addProcessor(VirtualProcessor processor) {
    std::lock_guard lock(mutex_);
    processors_[processor.address] = std::move(processor);
}

// at() throws for an address that was never added. The lock ends on return, so use the reference
// while the base is quiet.
VirtualProcessor& VirtualDectBase::processor(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    return processors_.at(address);
}

void VirtualDectBase::plug() {
    std::lock_guard lock(mutex_);
    if (usb_) {
        backend_.unplug(usb_);
        // A device that left and that no host holds any more can never move again.
        std::erase_if(formerDevices_, [](const auto& former) { return !former->claimed() && former->idle(); });
        // The old device is kept so that idle() goes on waiting for it. It is added after the
        // clean-up and so stays at least until the next plug().
        formerDevices_.push_back(usb_);
    }
    // One base processor in main mode is enough for the whole device to appear under the main-mode
    // product id.
    const bool mainMode = std::any_of(processors_.begin(), processors_.end(),
                                      [](const auto& p) { return p.first < 10 && p.second.mainMode; });
    orvik::usb::SimulatedInterruptConfig usb;
    usb.vendorId = config_.vendorId;
    usb.productId = mainMode ? config_.mainModeProductId : config_.productId;
    usb.locationId = config_.locationId;
    usb_ = orvik::usb::SimulatedInterruptDevice::create(usb, *this);
    synced_ = false;
    reassembling_ = false;
    backend_.plug(usb_);
}

void VirtualDectBase::unplug() {
    std::lock_guard lock(mutex_);
    // usb_ keeps pointing at the device, so idle() still asks it and a later plug() can retire it.
    if (usb_)
        backend_.unplug(usb_);
}

// Forgets the link without leaving the bus: message reports are then ignored, unacknowledged,
// until the host sends HI_SYNC again.
void VirtualDectBase::restart() {
    std::lock_guard lock(mutex_);
    synced_ = false;
    reassembling_ = false;
}

// Only sends the type 0 report; the base's own link state stays as it is, unlike in restart().
void VirtualDectBase::sendReset() {
    std::lock_guard lock(mutex_);
    sendControl(0, 0);
}

bool VirtualDectBase::idle() const {
    std::vector<std::shared_ptr<orvik::usb::SimulatedInterruptDevice>> devices;
    {
        // The lock covers just the copy, so received() is not held up while the devices are asked.
        // Work waiting in later() does not count as busy, because it needs the clock to move.
        std::lock_guard lock(mutex_);
        devices = formerDevices_;
        if (usb_)
            devices.push_back(usb_);
    }
    return std::all_of(devices.begin(), devices.end(), [](const auto& usb) { return usb->idle(); });
}

std::shared_ptr<orvik::usb::SimulatedInterruptDevice> VirtualDectBase::usbDevice() const {
    std::lock_guard lock(mutex_);
    return usb_;
}

void VirtualDectBase::received(std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    // Counting and noting the sync time come before the faults, so a test can measure the host's
    // attempts even against a silent base.
    ++reportsSeen_;
    if (!report.empty() && report[0] >> 4 == 1)
        syncTimes.push_back(orvik::time::now());
    if (faults_.silent)
        return;
    if (faults_.dropFromHost > 0) {
        --faults_.dropFromHost;
        return;
    }
    const bool twice = faults_.doubleFromHost > 0;
    if (twice)
        --faults_.doubleFromHost;
    // When doubled, the second pass carries the same counter. take() drops it for message
    // fragments but handles other types again, so a doubled HI_SYNC is answered twice.
    take(report);
    if (twice)
        take(report);
}

void VirtualDectBase::sendReport(std::vector<std::uint8_t> report) {
    if (!usb_)
        return;
    // Dropped reports are counted as sent too. A dropped report returns before the other faults,
    // so it uses up neither a short nor a double; a report that is both short and doubled goes out
    // twice in its cut form.
    ++reportsSent_;
    report.resize(kReport, 0);
    if (faults_.dropToHost > 0) {
        --faults_.dropToHost;
        return;
    }
    if (faults_.shortToHost > 0) {
        --faults_.shortToHost;
        report.resize(20);
    }
    if (faults_.doubleToHost > 0) {
        --faults_.doubleToHost;
        usb_->send(report);
    }
    usb_->send(std::move(report));
}

void VirtualDectBase::sendControl(std::uint8_t type, std::uint8_t argument) {
    // The type sits in the high nibble and a counter that wraps after 15 in the low one: type 5
    // with counter 3 starts with 0x53. The counter moves on even if sendReport() then drops the
    // report.
    sendReport({static_cast<std::uint8_t>(type << 4 | (txCounter_++ & 0x0F)), argument});
}

void VirtualDectBase::acknowledge(std::uint8_t sequence) {
    // Noted before any delay, so that lateDuplicateAck can repeat it when the next message starts.
    lastAck_ = sequence;
    if (faults_.ackDelayMs > 0) {
        later(faults_.ackDelayMs, [this, sequence] { sendControl(5, sequence); });
        return;
    }
    sendControl(5, sequence);
}

// The first report has four header bytes and room for 60 message bytes, the following ones a
// single header byte and 63. A 130-byte message goes out as 60, 63 and 7. The length in the first
// header lets the receiver tell data from the padding.
void VirtualDectBase::sendMessage(const std::vector<std::uint8_t>& message) {
    std::size_t done = 0;
    std::vector<std::uint8_t> start = {static_cast<std::uint8_t>(0x30 | (txCounter_++ & 0x0F)),
                                       static_cast<std::uint8_t>(message.size()),
                                       static_cast<std::uint8_t>(message.size() >> 8), txSequence_++};
    const std::size_t first = std::min<std::size_t>(message.size(), kReport - 4);
    start.insert(start.end(), message.begin(), message.begin() + static_cast<std::ptrdiff_t>(first));
    done = first;
    sendReport(std::move(start));
    while (done < message.size()) {
        std::vector<std::uint8_t> next = {static_cast<std::uint8_t>(0x40 | (txCounter_++ & 0x0F))};
        const std::size_t n = std::min<std::size_t>(message.size() - done, kReport - 1);
        next.insert(next.end(), message.begin() + static_cast<std::ptrdiff_t>(done),
                    message.begin() + static_cast<std::ptrdiff_t>(done + n));
        done += n;
        sendReport(std::move(next));
    }
}

void VirtualDectBase::take(std::span<const std::uint8_t> report) {
    // A start report needs four header bytes, and anything shorter is ignored whatever its type.
    if (report.size() < 4)
        return;
    const std::uint8_t type = report[0] >> 4;
    const std::uint8_t counter = report[0] & 0x0F;
    // The counter is remembered for all types, but a repeat only matters for fragments, where
    // copying the same bytes twice would spoil the message.
    const bool repeat = lastCounter_ && *lastCounter_ == counter;
    lastCounter_ = counter;
    if (repeat && (type == 3 || type == 4))
        return;  // the same fragment twice: its counter says so
    switch (type) {
        case 1:  // HI_SYNC
            ++syncs_;
            reassembling_ = false;
            rxSequence_ = 0;
            txSequence_ = 0;
            // With syncsItself the base answers with a HI_SYNC of its own and counts as
            // synchronised only once the host has sent type 2.
            synced_ = !faults_.syncsItself;
            sendControl(faults_.syncsItself ? 1 : 2, 0);
            return;
        case 2:  // the host acknowledges the base's own HI_SYNC
            if (faults_.syncsItself)
                synced_ = true;
            return;
        case 3: {
            if (!synced_)
                return;
            // Sends the previous acknowledgement again ahead of the one for this message, so the
            // host has to tell them apart by sequence number.
            if (faults_.lateDuplicateAck && lastAck_)
                sendControl(5, *lastAck_);
            const std::size_t length = report[1] | report[2] << 8;
            const std::uint8_t sequence = report[3];
            // An empty message is a keep-alive: it is acknowledged but never reaches handle(). The
            // expected sequence advances only on a match, so a repeated one does not shift it.
            if (length == 0) {
                ++keepAlives_;
                acknowledge(sequence);
                if (sequence == rxSequence_)
                    ++rxSequence_;
                return;
            }
            partial_.assign(length, 0);
            // Only the bytes the report holds: a report cut short leaves the message short.
            partialDone_ = std::min<std::size_t>(length, report.size() - 4);
            std::copy_n(report.begin() + 4, partialDone_, partial_.begin());
            partialSequence_ = sequence;
            reassembling_ = true;
            break;
        }
        case 4: {
            if (!synced_ || !reassembling_)
                return;
            // Takes no more than is still missing, which leaves out the padding. Of a 70-byte
            // message, 60 bytes come with the first report and 10 of the 63 with the second.
            const std::size_t n = std::min<std::size_t>(partial_.size() - partialDone_, report.size() - 1);
            std::copy_n(report.begin() + 1, n, partial_.begin() + static_cast<std::ptrdiff_t>(partialDone_));
            partialDone_ += n;
            break;
        }
        default:
            return;  // the host's acknowledges need nothing here
    }
    if (!reassembling_ || partialDone_ < partial_.size())
        return;
    reassembling_ = false;
    // Acknowledging comes before the repeat check: a host that missed the first acknowledgement
    // sends the message again and needs another one, but the request must not be carried out
    // twice.
    acknowledge(partialSequence_);
    if (partialSequence_ != rxSequence_)
        return;  // a repeat of a message already handled
    ++rxSequence_;
    const std::vector<std::uint8_t> message = partial_;
    handle(message);
}

void VirtualDectBase::reply(std::uint8_t source, std::uint8_t group, std::uint8_t primitive,
                            std::vector<std::uint8_t> payload, std::uint8_t lengthField) {
    std::vector<std::uint8_t> m = {0x00, source, 0x00, 0, group, primitive};
    m.insert(m.end(), payload.begin(), payload.end());
    // The low six bits hold the length including the six header bytes, modulo 64. It is set before
    // cutRepliesTo shortens the message, so a cut reply still announces its full length.
    m[3] = static_cast<std::uint8_t>(0xC0 | ((lengthField ? lengthField : m.size()) & 0x3F));
    if (faults_.cutRepliesTo && m.size() > faults_.cutRepliesTo)
        m.resize(faults_.cutRepliesTo);
    std::vector<std::vector<std::uint8_t>> out;
    // Puts a copy ahead of the real answer that differs only in its top bits, 0x80 instead of
    // 0xC0; the host must not take it for the reply.
    if (faults_.indicationFirst > 0) {
        --faults_.indicationFirst;
        out.push_back(m);
        out.back()[3] = static_cast<std::uint8_t>(0x80 | (m[3] & 0x3F));
    }
    out.push_back(m);
    if (faults_.answerTwice > 0 && group == 0x0F && primitive == faults_.twicePrimitive) {
        --faults_.answerTwice;
        out.push_back(m);
    }
    if (faults_.replyDelayMs > 0) {
        // The messages are built now, but their counters and sequence numbers are drawn when they
        // are sent, so they stay in order with whatever goes out in between.
        later(faults_.replyDelayMs, [this, out] {
            for (const auto& message : out)
                sendMessage(message);
        });
        return;
    }
    for (const auto& message : out)
        sendMessage(message);
}

void VirtualDectBase::handle(const std::vector<std::uint8_t>& m) {
    ++handled_;
    // The hook sees each new message, including those too short or left unanswered below.
    // faults_.silent is read afterwards, so a silence set in the hook already holds for this
    // request.
    if (onRequest)
        onRequest(m);
    if (m.size() < 6 || faults_.silent || !usb_)
        return;
    const std::uint8_t destination = m[0];
    const std::uint8_t primitive = m[5];
    // The hook comes before the processor lookup and so also answers for addresses without one.
    // Only bytes from 4 on of its answer are used, as group, primitive and payload; fewer than six
    // bytes mean no reply.
    if (blueCore && m[4] == 0x0F && primitive >= 6 && primitive <= 21) {
        const std::vector<std::uint8_t> answer = blueCore(m);
        if (answer.size() >= 6)
            reply(destination, answer[4], answer[5], {answer.begin() + 6, answer.end()});
        return;
    }
    auto found = processors_.find(destination);
    if (found == processors_.end()) {
        reply(destination, 0xFE, 0xF5, {});
        return;
    }
    VirtualProcessor& p = found->second;
    // take() has already acknowledged the message, so the host sees a working link but gets no
    // answer.
    if (p.silent)
        return;
    switch (primitive) {
        case 0: {  // device info
            std::vector<std::uint8_t> payload;
            put32(payload, p.deviceId);
            put32(payload, p.imageInfoOffset);
            put32(payload, p.sectorSize);
            put32(payload, p.writeSize);
            payload.push_back(p.mainMode ? 1 : 0);
            if (p.versioned) {
                payload.push_back(p.versionMajor);
                payload.push_back(p.versionMinor);
            }
            // The given lengths match the real ones: 6 header bytes, four 32-bit values and the
            // mode make 23 (0x17), and two version bytes make 25 (0x19).
            reply(destination, 0x0F, 0, payload, p.versioned ? 0x19 : 0x17);
            break;
        }
        case 1: {  // area
            // A request without an area byte means area 0. Numbers above 3 and areas not set up
            // get the error group 0xFE.
            const std::uint8_t area = m.size() > 7 ? m[7] : 0;
            if (area > 3 || !p.areas[area]) {
                reply(destination, 0xFE, 1, {});
                break;
            }
            const VirtualArea& a = *p.areas[area];
            std::vector<std::uint8_t> payload;
            put32(payload, a.address);
            put32(payload, a.size);
            payload.push_back(static_cast<std::uint8_t>(a.timestamp.year));
            payload.push_back(static_cast<std::uint8_t>(a.timestamp.year >> 8));
            for (std::uint8_t b :
                 {a.timestamp.month, a.timestamp.day, a.timestamp.hour, a.timestamp.minute, a.timestamp.second})
                payload.push_back(b);
            payload.push_back(static_cast<std::uint8_t>(a.name.size()));
            payload.push_back(static_cast<std::uint8_t>(a.version.size()));
            payload.insert(payload.end(), a.name.begin(), a.name.end());
            payload.insert(payload.end(), a.version.begin(), a.version.end());
            reply(destination, 0x0F, 1, payload);
            break;
        }
        case 2: {  // sector erase
            if (p.eraseStatus == 0) {
                const std::uint64_t address = get32(m, 6);
                // Rounds down to the start of the erase unit: with a size of 0x1000, address
                // 0x2345 clears from 0x2000. eraseAddresses keeps the address as it was asked for.
                // A nonzero eraseStatus changes nothing and is just reported.
                p.erase(address / p.eraseSize * p.eraseSize, p.eraseSize);
                ++p.erases;
                p.eraseAddresses.push_back(static_cast<std::uint32_t>(address));
            }
            reply(destination, 0x0F, 2, {p.eraseStatus});
            break;
        }
        case 3: {  // block write
            // Statuses above 1 refuse the write and leave flash and counters alone. For 0 and 1
            // the data is programmed, and pending decides which status is sent.
            if (p.writeStatus > 1) {
                reply(destination, 0x0F, 3, {p.writeStatus});
                break;
            }
            // The data starts at byte 10, after six header and four address bytes.
            p.program(get32(m, 6), std::span<const std::uint8_t>(m).subspan(10));
            ++p.writes;
            p.largestWrite = std::max(p.largestWrite, m.size() - 10);
            if (!p.pending) {
                reply(destination, 0x0F, 3, {0});
                break;
            }
            // A pending write is answered twice, with 1 at once and 0 after programMs, though the
            // bytes are already in place. mostProgramming records how many writes overlapped: a
            // second one arriving before the first has finished makes it 2.
            reply(destination, 0x0F, 3, {1});
            p.mostProgramming = std::max(p.mostProgramming, ++p.programming);
            later(p.programMs, [this, destination] {
                --processors_.at(destination).programming;
                reply(destination, 0x0F, 3, {0});
            });
            break;
        }
        case 4: {  // block CRC
            const std::uint16_t crc = p.crc(get32(m, 6), get32(m, 10));
            reply(destination, 0x0F, 4, {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)});
            break;
        }
        case 5: {  // mode
            // The confirmation is sent before anything changes, as the base will leave the bus.
            // Only mode 3 has an effect; it toggles, so a second request switches back.
            reply(destination, 0x0F, 5, {});
            const std::uint8_t mode = m.size() > 6 ? m[6] : 0;
            if (mode != 3)
                break;
            if (destination >= 10) {
                p.mainMode = !p.mainMode;
                break;
            }
            reenumerate(!p.mainMode);
            break;
        }
        default:
            reply(destination, 0xFE, primitive, {});
            break;
    }
}

void VirtualDectBase::later(int ms, std::function<void()> work) {
    // The clock may call back after the base is gone. The weak pointer shows that without touching
    // the object, so it must be checked before mutex_ is locked.
    std::weak_ptr<int> alive = alive_;
    orvik::time::current().callAfter(std::chrono::milliseconds(ms), [this, alive, work = std::move(work)] {
        if (alive.expired())
            return;
        std::lock_guard lock(mutex_);
        // Work runs with mutex_ held and needs no lock of its own. Since reenumerate() calls
        // plug() from here, which locks again, mutex_ has to allow repeated locking by one thread.
        work();
    });
}

void VirtualDectBase::reenumerate(bool mainMode) {
    // In boot-loader mode the base still restarts, but always comes back under the ordinary
    // product id.
    if (config_.bootLoader)
        mainMode = false;
    for (auto& [address, p] : processors_)
        if (address < 10)
            p.mainMode = mainMode;
    // The base restarts a moment after confirming: it leaves the bus and comes back with the other id.
    auto usb = usb_;
    // If a test has called plug() within that second, usb_ is a different device and nothing more
    // happens. A mere unplug() keeps usb_, so the base still returns on time. Holding the old
    // pointer keeps its address from being reused, which makes the comparison reliable.
    later(1000, [this, usb] {
        if (usb_ == usb)
            plug();
    });
}

}  // namespace dect::testing
