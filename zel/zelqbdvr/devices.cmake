# The device side of the driver: scan and cache, buttons and HID, folder names, volumes. Included
# by this folder's CMakeLists; ZELQBDVR_DEVICE_SOURCES go into the driver's core library.
set(ZELQBDVR_DEVICE_SOURCES
  device_tables.cpp
  drive_cache.cpp
  buttons.cpp
  button_events.cpp
  hid_descriptor.cpp
  hid_device.cpp
  hidraw_watcher.cpp
  folder_name.cpp
  volume_ops.cpp
)
# Tests of the device side go in devices_tests.cmake (included after the driver targets exist).
