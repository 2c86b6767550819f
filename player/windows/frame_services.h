// What the panes ask of the main frame: run a command, set the title and status text, reach
// playback, and hold the recorders busy while they work. The panes take this instead of the frame
// itself; what one pane's change means for another (a folder selected, a transfer asked for) they
// report through their own callbacks, which the frame routes.
#pragma once

#include <string>

#include "platform/win/window_handle.h"

class QWidget;

namespace quenbar::player {

class FramePlayback;

class FrameServices {
public:
  // Runs a command as its menu item, key or button does.
  virtual void onCommand(unsigned id) = 0;
  // The document's title (the frame shows "Vossdel - title").
  virtual void setDocumentTitle(const std::string& title) = 0;
  // Builds the status text of a type and shows it.
  virtual void setStatusText(int type) = 0;
  virtual FramePlayback* playback() const = 0;
  // The frame's window: the owner of dialogs and the target of workers' messages.
  virtual win::WindowHandle mainWindow() const = 0;
  virtual bool isActiveView(const QWidget* pane) const = 0;
  // The current file's full path; false when there is none.
  virtual bool GetCurrentFilePath(std::string& path) const = 0;
  // The name check of a folder renamed in place; the refusal shown as an error box when asked.
  virtual bool ValidateName(const std::string& text, bool showMessages) const = 0;

protected:
  ~FrameServices() = default;

private:
  friend class DeviceBusyScope;
  // Scopes nest: the recorders are busy from the first begin to the last end.
  virtual void BeginDeviceBusy() = 0;
  virtual void EndDeviceBusy() = 0;
};

// The recorders are busy (device changes are not polled) for the scope's lifetime.
class DeviceBusyScope {
public:
  explicit DeviceBusyScope(FrameServices& frame) : m_frame(&frame) { m_frame->BeginDeviceBusy(); }
  ~DeviceBusyScope() { release(); }
  DeviceBusyScope(const DeviceBusyScope&) = delete;
  DeviceBusyScope& operator=(const DeviceBusyScope&) = delete;
  // Ends the busy state before the scope does; later calls do nothing.
  void release() {
    if (m_frame) m_frame->EndDeviceBusy();
    m_frame = nullptr;
  }

private:
  FrameServices* m_frame;
};

} // namespace quenbar::player
