#pragma once
// ReportSource: what the document reports read from the device: the device information,
// the configuration items by identifier, the transducer list and a transducer's graduation
// pairs. DeviceReportSource answers from the console's device object; tests give their own.

#include "common/GraduationTable.h"
#include "device/Device.h"

#include <cstdint>
#include <vector>

namespace vx4 {

class ReportSource {
public:
    virtual ~ReportSource() = default;
    virtual DeviceInfo GetDeviceInfo() = 0;
    virtual NodeInfo GetNodeInfo(std::uint16_t id) = 0;
    virtual std::vector<std::uint32_t> GetTransducers() = 0;
    // 0, or the failing exchange's code.
    virtual int ReadGraduation(std::uint32_t address, GraduationTable& table) = 0;
};

class DeviceReportSource final : public ReportSource {
public:
    explicit DeviceReportSource(Device& device) : device_(device) {}
    DeviceInfo GetDeviceInfo() override { return device_.GetDeviceInfo(); }
    NodeInfo GetNodeInfo(std::uint16_t id) override { return device_.GetNodeInfo(id); }
    std::vector<std::uint32_t> GetTransducers() override { return device_.GetTransducers(); }
    int ReadGraduation(std::uint32_t address, GraduationTable& table) override
    {
        return device_.ReadGraduation(address, table);
    }

private:
    Device& device_;
};

} // namespace vx4
