/*
 * Turns the device's identification, configuration summary and archive descriptors into text rows
 * and writes them into the value editor with editing switched off.
 */
#include "ui/views/DeviceInfoPanel.h"

#include "device/Device.h"
#include "ui/views/DeviceInfoText.h"
#include "ui/views/ParamEditor.h"

namespace vx4 {

void DeviceInfoPanel::ShowDeviceInfo() {
    if (!device_.IsConfigReady()) return;
    editor_.SetEditing(false);
    const DeviceInfo info = device_.GetDeviceInfo();
    // SetRow matches rows by key, so a repeated call only rewrites changed values and appends any
    // key not seen before.
    for (const auto& [key, value] : DeviceInfoRows(info.ident, info.itemCount, info.checksum, info.db))
        editor_.SetRow(QString::fromStdString(key), QString::fromStdString(value));
}

} // namespace vx4
