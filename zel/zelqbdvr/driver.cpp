// The driver entry's dispatch, the front ends and the driver's threads.
#include "zel/zelqbdvr/driver.h"

#include <cstring>

#include "platform/win/post_message.h"
#include "zel/zelqbdvr/buttons.h"
#include "zel/zelqbdvr/command_text.h"
#include "zel/zelqbdvr/device_tables.h"
#include "zel/zelqbdvr/drive_cache.h"
#include "zel/zelqbdvr/handlers.h"
#include "zel/zelqbdvr/hid_device.h"

namespace quenbar::zel {
namespace {

constexpr std::uint32_t kOpenFlags = MCI_NOTIFY | MCI_WAIT | MCI_OPEN_SHAREABLE | MCI_OPEN_ELEMENT | MCI_OPEN_ALIAS |
                                     MCI_OPEN_TYPE | MCI_DVR_OPEN_DEVICECHANGE;
constexpr auto kRescanDelay = std::chrono::milliseconds(1000);

// How many words of each command's block the queued copy holds (the callback included).
std::size_t wordsCopied(std::uint32_t message) {
  switch (message) {
  case MCI_DVR_REFRESH: return 1;
  case MCI_DVR_BUTTONENABLE:
  case MCI_DVR_BUTTONDISABLE:
  case MCI_DVR_FLUSH:
  case MCI_DVR_SETDATEANDTIME: return 2;
  case MCI_DVR_CONNECTED:
  case MCI_DVR_CHANGEMODE:
  case MCI_DVR_RESTOREDEFAULT:
  case MCI_DVR_GETAUTHORID:
  case MCI_DVR_SETAUTHORID: return 3;
  case MCI_DVR_GETZEL:
  case MCI_DVR_SETZEL:
  case MCI_DVR_GETCO:
  case MCI_DVR_SETCO:
  case MCI_DVR_GETSERIALID:
  case MCI_DVR_SETSERIALID:
  case MCI_DVR_GETADMINSERIALID:
  case MCI_DVR_SETADMINSERIALID:
  case MCI_DVR_GETFOLDERNAME:
  case MCI_DVR_SETFOLDERNAME: return 4;
  default: return 5;
  }
}

// The longest text a set command keeps (0: the command has no text).
std::size_t textLimit(std::uint32_t message) {
  switch (message) {
  case MCI_DVR_SETAUTHORID:
  case MCI_DVR_SETSERIALID:
  case MCI_DVR_SETADMINSERIALID: return 20;
  case MCI_DVR_SETFOLDERNAME: return 16;
  default: return 0;
  }
}

} // namespace

Driver::Driver(DriverServices services) : ctx_(std::move(services)), handlers_(std::make_unique<Handlers>(ctx_)) {
  ctx_.rescanTimerHook = [this] {
    {
      std::lock_guard lock(timerMutex_);
      rescanAt_ = std::chrono::steady_clock::now() + kRescanDelay;
    }
    // Wakes the event thread so it waits for the new deadline.
    events_.push(os::SessionEvent::SessionUnlock);
  };
  eventThread_ = std::jthread([this](std::stop_token stop) { eventLoop(stop); });
  deviceSubscription_ = os::deviceEvents().subscribe([this](const os::DeviceEvent& e) { events_.push(e); });
  sessionSubscription_ = os::sessionEvents().subscribe([this](const os::SessionEvent& e) { events_.push(e); });
  if (ctx_.services().watchSession) sessionMonitor_ = os::startSessionMonitor(os::sessionEvents());
}

Driver::~Driver() {
  sessionMonitor_.reset();
  deviceSubscription_.reset();
  sessionSubscription_.reset();
  if (state_ == State::Open) closeFront(0, MCI_WAIT, nullptr);
  waitForClose();
  events_.close();
  if (eventThread_.joinable()) eventThread_.join();
}

void Driver::waitForClose() {
  std::lock_guard lock(closeMutex_);
  if (closeThread_.joinable() && closeThread_.get_id() != std::this_thread::get_id()) closeThread_.join();
}

std::uint32_t Driver::proc(std::uint32_t deviceId, std::uintptr_t driverHandle, std::uint32_t message,
                           std::uintptr_t param1, std::uintptr_t param2) {
  try {
    switch (message) {
    // Nothing on this platform loads the driver as an installable driver; these only answer.
    case DRV_LOAD:
    case DRV_OPEN:
    case DRV_FREE: return 1;
    default: break;
    }
    std::uint32_t result = dispatch(deviceId, driverHandle, message, static_cast<std::uint32_t>(param1),
                                    reinterpret_cast<std::uintptr_t*>(param2));
    // The default driver procedure answers what the driver does not know: 0.
    return result == MCIERR_UNRECOGNIZED_COMMAND ? 0 : result;
  } catch (...) {
    return MCIERR_OTHER_WIN32_ERROR;
  }
}

std::uint32_t Driver::dispatch(std::uint32_t deviceId, std::uintptr_t, std::uint32_t message, std::uint32_t flags,
                               std::uintptr_t* block) {
  if (ctx_.background) return MCIERR_BACKGROUND;
  if (message == MCI_OPEN_DRIVER) return openFront(deviceId, flags, block);
  if (message == MCI_CLOSE_DRIVER) return closeFront(deviceId, flags, block);
  if (message >= MCI_DVR_CONNECTED && message <= MCI_DVR_GETFIRMVERSION)
    return commandFront(deviceId, message, flags, block);
  return MCIERR_UNRECOGNIZED_COMMAND;
}

std::uint32_t Driver::frontFailure(std::uint32_t deviceId, std::uint32_t message, std::uint32_t flags,
                                   std::uintptr_t* block, std::uint32_t code) {
  // The client asked for a notification, so it gets one even when no open enabled them (a
  // command before the open): it goes only to the client's own windows.
  if (flags & MCI_NOTIFY) {
    win::WindowHandle callback = block ? static_cast<win::WindowHandle>(block[0]) : win::kNoWindow;
    win::WindowHandle target = callback ? callback : ctx_.openWindow.load();
    if (target)
      DriverContext::post(target, UM_DVR_COMMAND_DONE, message,
                          static_cast<std::intptr_t>(code | UM_DVR_DONE_ERROR_BIT));
    if (callback) DriverContext::post(callback, MM_MCINOTIFY, MCI_NOTIFY_FAILURE, deviceId);
  }
  return code;
}

std::uint32_t Driver::queue(Job job) {
  bool wait = job.call.wait();
  std::future<std::uint32_t> result;
  if (wait) {
    job.done = std::make_shared<std::promise<std::uint32_t>>();
    result = job.done->get_future();
  }
  std::uint32_t message = job.call.message;
  if (!jobs_.push(std::move(job))) return MCIERR_OTHER_WIN32_ERROR;
  (void)message;
  return wait ? result.get() : 0;
}

std::uint32_t Driver::openFront(std::uint32_t deviceId, std::uint32_t flags, std::uintptr_t* block) {
  // A new open waits for a close still under way, so it does not race its slot reset and the
  // storage library's unload.
  if (state_ == State::Closing) waitForClose();
  if (state_ == State::Open) return frontFailure(deviceId, MCI_OPEN_DRIVER, flags, block, MCIERR_DEVICE_OPEN);
  if ((flags & ~kOpenFlags) != 0 || !block)
    return frontFailure(deviceId, MCI_OPEN_DRIVER, flags, block, MCIERR_MISSING_PARAMETER);

  deviceChanges_.reopen();
  jobs_.reopen();
  ctx_.closing = false;
  ctx_.deviceChangeRunning = true;
  deviceChangeThread_ = std::jthread([this] { deviceChangeLoop(); });
  workerThread_ = std::jthread([this] { workerLoop(); });
  if (ctx_.services().watchDevices) {
    volumeWatcher_ = std::make_unique<os::VolumeWatcher>(true);
    hidrawWatcher_ = std::make_unique<HidrawWatcher>("/dev");
    simulatedHidWatcher_ = std::make_unique<HidrawWatcher>(simulatedHidFolder());
  }
  ctx_.openWindow = static_cast<win::WindowHandle>(block[0]);
  ctx_.notifyEnabled = true;
  state_ = State::Open;

  Job job;
  job.call.deviceId = deviceId;
  job.call.message = MCI_OPEN;
  job.call.flags = flags;
  for (std::size_t i = 0; i < 5; ++i) job.call.words[i] = block[i];
  for (std::size_t i = 0; i < 3; ++i) {
    const char* text = reinterpret_cast<const char*>(block[2 + i]);
    if (text) job.openTexts[i] = text;
  }
  std::uint32_t result = queue(std::move(job));
  if (result != 0 && (flags & MCI_WAIT)) {
    // The caller learns that its open failed and will not close; left open, the driver would
    // refuse every later open with 265. It closes again, quietly.
    std::unique_lock lock(closeMutex_);
    state_ = State::Closing;
    ctx_.closing = true;
    ctx_.notifyEnabled = false;
    if (closeThread_.joinable()) closeThread_.join();
    closeSequence(deviceId, false, win::kNoWindow);
  }
  return result;
}

std::uint32_t Driver::commandFront(std::uint32_t deviceId, std::uint32_t message, std::uint32_t flags,
                                   std::uintptr_t* block) {
  if (state_ != State::Open) return frontFailure(deviceId, message, flags, block, MCIERR_OTHER_WIN32_ERROR);
  if (message == MCI_DVR_CONNECTED || message == MCI_DVR_REFRESH) {
    if (!ctx_.waitWhileBusy([&] { return ctx_.scanBusy.load() != 0; }, (flags & MCI_WAIT) != 0))
      return frontFailure(deviceId, message, flags, block, MCIERR_DEVICE_BUSY);
  }
  if (message == MCI_DVR_BUTTONENABLE) ctx_.recendDelay = (flags & MCI_DVR_BUTTONENABLE_RECENDDELAY) != 0;
  if (!block) return frontFailure(deviceId, message, flags, block, MCIERR_MISSING_PARAMETER);

  Job job;
  job.call.deviceId = deviceId;
  job.call.message = message;
  job.call.flags = flags;
  std::size_t words = wordsCopied(message);
  for (std::size_t i = 0; i < words; ++i) job.call.words[i] = block[i];
  if (std::size_t limit = textLimit(message)) {
    job.call.text = commandText(reinterpret_cast<const void*>(block[2]), limit, message == MCI_DVR_SETAUTHORID);
    job.call.words[2] = 0;
  }
  std::uint32_t result = queue(std::move(job));
  if (result == MCIERR_OTHER_WIN32_ERROR && state_ != State::Open)
    return frontFailure(deviceId, message, flags, block, result);
  return result;
}

std::uint32_t Driver::closeFront(std::uint32_t deviceId, std::uint32_t flags, std::uintptr_t* block) {
  std::unique_lock lock(closeMutex_);
  if (state_ != State::Open) {
    lock.unlock();
    return frontFailure(deviceId, MCI_CLOSE_DRIVER, flags, block, MCIERR_OTHER_WIN32_ERROR);
  }
  win::WindowHandle callback = block ? static_cast<win::WindowHandle>(block[0]) : win::kNoWindow;
  // Whether the close reports its end is decided now, not by the close thread: notifications go
  // off below, when the close has started, so only a close that is waited for reports its end.
  const bool notify = (flags & MCI_NOTIFY) != 0 && (flags & MCI_WAIT) != 0 && ctx_.notifyEnabled;
  state_ = State::Closing;
  ctx_.closing = true; // a command waiting out a busy mark lets the close through
  if (closeThread_.joinable()) closeThread_.join();
  closeThread_ = std::jthread([this, deviceId, notify, callback] { closeSequence(deviceId, notify, callback); });
  // Later posts (buttons, lists) stop now.
  ctx_.notifyEnabled = false;
  if (flags & MCI_WAIT) closeThread_.join();
  return 0;
}

void Driver::closeSequence(std::uint32_t deviceId, bool notify, win::WindowHandle callback) {
  win::WindowHandle openWindow = ctx_.openWindow.load();
  volumeWatcher_.reset();
  hidrawWatcher_.reset();
  simulatedHidWatcher_.reset();
  deviceChanges_.close();
  if (deviceChangeThread_.joinable()) deviceChangeThread_.join();
  ctx_.deviceChangeRunning = false;
  jobs_.close(); // the worker runs what is queued, then ends
  if (workerThread_.joinable()) workerThread_.join();
  handlers_->joinThreads();
  {
    std::lock_guard lock(ctx_.deviceWork);
    resetAllSlots(ctx_);
  }
  ctx_.unloadStorage();
  ctx_.deviceChangeFlag = false;
  {
    std::lock_guard lock(timerMutex_);
    rescanAt_.reset();
  }
  state_ = State::Closed;
  if (notify) {
    // A close without a block of its own tells the open window, the platform notification too, so
    // the device id of the closed device always reaches someone. A close reports "failure".
    win::WindowHandle target = callback ? callback : openWindow;
    if (target) {
      DriverContext::post(target, UM_DVR_COMMAND_DONE, MCI_CLOSE, 0);
      DriverContext::post(target, MM_MCINOTIFY, MCI_NOTIFY_FAILURE, deviceId);
    }
  }
}

void Driver::eventLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    {
      std::lock_guard lock(timerMutex_);
      deadline = rescanAt_;
    }
    auto item = events_.take(deadline);
    if (item) {
      routeEvent(*item);
      continue;
    }
    bool due = false;
    {
      std::lock_guard lock(timerMutex_);
      if (rescanAt_ && std::chrono::steady_clock::now() >= *rescanAt_) {
        rescanAt_.reset();
        due = true;
      }
      if (!due && !rescanAt_) {
        // take() gave nothing without a deadline: the queue closed.
        return;
      }
    }
    if (due && ctx_.deviceChangeRunning) {
      std::lock_guard lock(ctx_.deviceWork);
      resetDeviceTables(ctx_);
    }
  }
}

void Driver::routeEvent(const EventItem& item) {
  if (const auto* session = std::get_if<os::SessionEvent>(&item)) {
    if (*session == os::SessionEvent::ConsoleConnect || *session == os::SessionEvent::ConsoleDisconnect)
      onConsoleSession(ctx_, *session);
    return;
  }
  const auto& event = std::get<os::DeviceEvent>(item);
  if (!ctx_.deviceChangeRunning || ctx_.background) return;
  bool volume = event.kind == os::DeviceKind::Volume;
  bool hid = event.kind == os::DeviceKind::DeviceInterface && event.interfaceClass == kHidInterfaceClass;
  if ((event.code == os::kDbtDeviceArrival || event.code == os::kDbtDeviceRemoveComplete) && (volume || hid))
    deviceChanges_.push(event);
}

void Driver::deviceChangeLoop() {
  while (auto event = deviceChanges_.take()) {
    std::lock_guard lock(ctx_.deviceWork);
    if (event->kind == os::DeviceKind::DeviceInterface) {
      if (event->code == os::kDbtDeviceArrival)
        hidArrival(ctx_, event->devicePath);
      else
        hidRemoval(ctx_, event->devicePath);
      continue;
    }
    // Every drive letter of the event: two volumes may arrive or leave together.
    for (unsigned drive = 1; drive < kSlotCount; ++drive) {
      if (!(event->unitMask & (1u << (drive - 1)))) continue;
      if (event->code == os::kDbtDeviceArrival)
        scanDrives(ctx_, drive);
      else
        removeVolume(ctx_, drive);
    }
  }
}

void Driver::workerLoop() {
  while (auto job = jobs_.take()) {
    std::lock_guard lock(ctx_.deviceWork);
    runJob(*job);
  }
}

void Driver::runJob(Job& job) {
  if (job.call.message == MCI_OPEN) {
    completeOpen(job);
    return;
  }
  Handlers::Outcome outcome;
  try {
    outcome = handlers_->run(job.call);
  } catch (...) {
    outcome.code = MCIERR_OTHER_WIN32_ERROR;
    outcome.status = MCI_NOTIFY_FAILURE;
  }
  std::uint32_t result = outcome.code;
  if (job.call.notify()) {
    if (!outcome.doneFromThread) ctx_.postCommandDone(job.call.callback(), job.call.message, outcome.code);
    ctx_.notifyDriver(job.call.callback(), outcome.status, job.call.deviceId);
    if (outcome.resultInDoneMessage) result = 0;
  }
  if (job.done) job.done->set_value(result);
}

void Driver::completeOpen(Job& job) {
  std::uint32_t code;
  try {
    ctx_.loadStorage();
    ctx_.deviceChangeFlag = (job.call.flags & MCI_DVR_OPEN_DEVICECHANGE) != 0;
    ctx_.keepHid = false;
    code = resetDeviceTables(ctx_);
  } catch (...) {
    code = MCIERR_OTHER_WIN32_ERROR;
  }
  if (job.call.notify()) {
    if (ctx_.notifyEnabled) {
      // Other programs look for the window of the last open with notify here. The value is a
      // 32-bit one: it holds the window's low half (its number within the owning process). It is
      // written before the open is announced, so whoever reads it on the announcement finds it.
      if (keys::Key key = openCacheKey(ctx_); key.valid())
        key.setDword("hWnd", static_cast<std::uint32_t>(job.call.callback()));
    }
    ctx_.postCommandDone(job.call.callback(), MCI_OPEN, code);
    ctx_.notifyDriver(job.call.callback(), code ? MCI_NOTIFY_FAILURE : MCI_NOTIFY_SUCCESSFUL, job.call.deviceId);
  }
  if (job.done) job.done->set_value(code);
}

} // namespace quenbar::zel
