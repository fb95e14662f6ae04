/*
 * Each override appends one line of text to a shared list, so a test can compare both what was
 * asked and in which order. Sends then report success whatever the value. The read overloads
 * differ only in the line they record; all of them end in one private helper that logs, raises if
 * told to, and otherwise looks up a reply by the command's printed name. Replies and failures must
 * therefore be set before the code under test reads.
 */
#pragma once
// A device's QXP endpoint as the device object sees it: it records every request in a readable form
// and answers reads with the replies a test gives it, or with a device exception.

#include "QXDeviceAPIException.h"
#include "c_QXPInterface.h"

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvik::testing {

class RecordingEndpoint : public c_QXPInterface {
public:
    std::vector<std::string> calls;
    // Replies by "main/sub" of the read command; a read without one answers the empty value.
    std::map<std::string, std::function<c_object()>> replies;
    bool failReads = false;  // reads raise a time-out, as a silent device does

    // The type is checked first because each accessor fits one kind of value. Bytes 1, 2 and 255
    // become "bytes:1.2.255", an empty array becomes "bytes:", and a kind without a case reads
    // "none".
    static std::string describe(const c_object& value) {
        switch (value.type) {
            case k_objectBool:
                return value.boolValue() ? "bool:1" : "bool:0";
            case k_objectByte:
                return "byte:" + std::to_string(value.byteValue());
            case k_objectInt:
                return "int:" + std::to_string(value.intValue());
            case k_objectString:
                return "text:" + *value.stringValue();
            case k_objectByteArray: {
                std::string text = "bytes:";
                for (std::uint64_t i = 0; i < value.size; ++i)
                    text += std::to_string(value.bytes()[i]) + (i + 1 < value.size ? "." : "");
                return text;
            }
            default:
                return "none";
        }
    }
    // Two upper-case hex digits for each part, so main 5 and sub 0x1A give "05/1A". Keys in
    // replies must be written the same way or they are not found.
    static std::string commandName(const c_QXPCommand& command) {
        char text[16];
        std::snprintf(text, sizeof text, "%02X/%02X", command.mainCmd, command.subCmd);
        return text;
    }

    bool c_QXPInterface_SendEventCommandData(c_QXPCommand command, c_object value) override {
        calls.push_back("event " + commandName(command) + " " + describe(value));
        return true;
    }
    bool c_QXPInterface_SendWriteCommandData(c_QXPCommand command, c_object value) override {
        calls.push_back("write " + commandName(command) + " " + describe(value));
        return true;
    }
    void c_QXPInterface_SendDectTestProductionCommand(IOHIDDeviceRef) override { calls.push_back("dect test"); }
    c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command) override {
        return read("read " + commandName(command), command);
    }
    // Only the length of the request data is recorded, not its bytes.
    c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command, const std::uint8_t*, int length) override {
        return read("read " + commandName(command) + " request:" + std::to_string(length), command);
    }
    c_object c_QXPInterface_GetReadCommandData(c_QXPCommand command, std::uint8_t address) override {
        return read("read " + commandName(command) + " child:" + std::to_string(address), command);
    }
    void c_QXPInterface_SetButtonOutput(std::uint16_t page, std::uint16_t usage, bool value, bool) override {
        calls.push_back("output " + hex(page) + "/" + hex(usage) + " " + (value ? "1" : "0"));
    }
    int c_QXPInterface_WriteFwData(t_HIDFwuCommand) override {
        calls.push_back("fw write");
        return 0;
    }
    std::uint8_t* c_QXPInterface_ReadFwData(t_HIDFwuCommand) override {
        calls.push_back("fw read");
        // The parentheses zero the array. The caller owns it and frees it with delete[].
        return new std::uint8_t[k_qxpPacketSize]();
    }
    void c_QXPInterface_SetButtonFeature(std::uint16_t page, std::uint16_t usage, bool value) override {
        calls.push_back("feature " + hex(page) + "/" + hex(usage) + " " + (value ? "1" : "0"));
    }
    void c_QXPInterface_GetButtonFeature(std::uint16_t page, std::uint16_t usage, bool& result) override {
        calls.push_back("get feature " + hex(page) + "/" + hex(usage));
        // The answer is true even after a feature was set to false; no state is kept.
        result = true;
    }
    void c_QXPInterface_SendConnectedHeadsetEvent() override { calls.push_back("connected headset event"); }
    void c_QXPInterface_DeviceRemoved() override { calls.push_back("removed"); }

private:
    static std::string hex(std::uint16_t value) {
        char text[8];
        std::snprintf(text, sizeof text, "%04X", value);
        return text;
    }
    c_object read(const std::string& call, const c_QXPCommand& command) {
        // Logged before the raise, so a read that fails still shows in the list.
        calls.push_back(call);
        if (failReads)
            throw static_cast<std::exception*>(new DeviceTimeoutException(nullptr, "Device timeout"));
        auto reply = replies.find(commandName(command));
        // The reply function runs anew for each read, so it can hand every caller a value of its
        // own to release.
        return reply == replies.end() ? c_object() : reply->second();
    }
};

}  // namespace orvik::testing
