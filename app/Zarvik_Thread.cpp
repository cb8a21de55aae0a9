/*
 * Runs one request at a time, on the worker's loop or inline in the caller, and carries calls back
 * to the UI thread. Hand publishes a mode, run picks it up, RunRequest executes it and reports
 * what it throws, and FinishRequest returns the mode to 0, which WaitIdle waits for. What the
 * condition variables test is changed with mutex_ held; otherwise a thread could check, miss the
 * change and sleep through the notification.
 */
#include "Zarvik_Thread.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <chrono>
#include <cstdlib>

#include "ModalFrames.h"

namespace {

// Without an application object the caller counts as the UI thread, so its calls run at once.
bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

QString MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

}  // namespace

std::function<void(const QString&)> TZarvikThread::ThreadErrorHandler = [](const QString& text) {
  TMessageBox box(QMessageBox::Critical, QStringLiteral("Corvanta Thread Error"), text,
                  QMessageBox::Ok);
  box.exec();
  // Ends at once: nothing is closed or saved, the archive stays as written.
  std::_Exit(EXIT_FAILURE);
};

std::function<void(const QString&)> TZarvikThread::InlineErrorHandler = [](const QString& message) {
  TMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), message, QMessageBox::Ok);
  box.exec();
};

TZarvikThread::TZarvikThread(std::function<void(uint8_t)> runMode, QObject* parent)
    : QThread(parent), runMode_(std::move(runMode)) {}

// The loop uses this object's members, so it must have ended before they are destroyed.
TZarvikThread::~TZarvikThread() { StopAndWait(); }

QString TZarvikThread::ThreadErrorText(const QString& message, uint8_t mode) {
  // The line break stands where the report has always put a carriage return.
  return message + QStringLiteral("\nZarvikMode: ") + QString::number(mode);
}

void TZarvikThread::run() {
  for (;;) {
    uint8_t mode = 0;
    {
      std::unique_lock lock(mutex_);
      // A condition variable in place of polling every millisecond: the
      // worker takes a request as soon as its mode is set.
      wake_.wait(lock, [&] {
        return mode_.load() != 0 || stopRequest_.load() || !threaded_.load();
      });
      mode = mode_.load(std::memory_order_acquire);
    }
    if (mode != 0) {
      RunRequest(mode);
      FinishRequest();
    }
    // Tested after the request, so one handed over before the stop still runs.
    if (stopRequest_.load() || !threaded_.load()) break;
  }
}

void TZarvikThread::RunRequest(uint8_t mode) {
  std::exception_ptr error;
  try {
    runMode_(mode);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) return;
  const QString message = MessageOf(error);
  if (OnUiThread()) {
    InlineErrorHandler(message);
  } else {
    const QString text = ThreadErrorText(message, mode);
    RunOnUi([&] { ThreadErrorHandler(text); });
  }
  // Also reached from the worker when a replaced ThreadErrorHandler returns.
  if (AfterInlineFailure) RunOnUi(AfterInlineFailure);
}

void TZarvikThread::FinishRequest() {
  {
    std::lock_guard lock(mutex_);
    // Cleared along with the mode, so that an abort of this request doesn't carry over to the
    // next.
    abortRequest_.store(false, std::memory_order_release);
    mode_.store(0, std::memory_order_release);
  }
  state_.notify_all();
}

void TZarvikThread::WaitIdle() {
  // Other threads can simply sleep here. The UI thread has to keep serving uiCalls_, or a worker
  // blocked in RunOnUi could never finish its request.
  if (!OnUiThread()) {
    std::unique_lock lock(mutex_);
    state_.wait(lock, [&] { return mode_.load() == 0; });
    return;
  }
  while (mode_.load(std::memory_order_acquire) != 0) {
    DrainUiCalls();
    // Locked only after DrainUiCalls, which takes the same non-recursive mutex itself.
    std::unique_lock lock(mutex_);
    state_.wait_for(lock, std::chrono::milliseconds(1),
                    [&] { return mode_.load() == 0 || !uiCalls_.empty(); });
  }
  DrainUiCalls();
}

void TZarvikThread::Hand(uint8_t mode) {
  // Requests without arguments, such as RequestAddFiles, come here without having waited.
  WaitIdle();
  // The arguments were stored by the caller before this point; Mode last.
  {
    std::lock_guard lock(mutex_);
    abortRequest_.store(false, std::memory_order_release);
    mode_.store(mode, std::memory_order_release);
  }
  if (threaded_.load(std::memory_order_acquire) && isRunning()) {
    wake_.notify_one();
    return;
  }
  // With no running thread to take it, the request runs here and is over when Hand returns.
  RunRequest(mode);
  FinishRequest();
}

void TZarvikThread::RequestExtract(const QString& destination, bool selectedOnly) {
  // Waits before storing, because the operation still running may be reading these fields.
  WaitIdle();
  TextArg1 = destination;
  SelectedOnly = selectedOnly;
  Hand(zmExtract);
}

void TZarvikThread::RequestOpen(const QString& path) {
  WaitIdle();
  TextArg1 = path;
  Hand(zmOpen);
}

void TZarvikThread::RequestAddFiles() { Hand(zmAddFiles); }
void TZarvikThread::RequestDeleteFiles() { Hand(zmDeleteFiles); }
void TZarvikThread::RequestDefragment() { Hand(zmDefragment); }
void TZarvikThread::RequestRepair() { Hand(zmRepair); }

void TZarvikThread::RequestCall(uint8_t mode, std::function<void()> call) {
  WaitIdle();
  Call = std::move(call);
  Hand(mode);
}

void TZarvikThread::RequestReplaceFile(const QString& archivePath, const QString& diskPath) {
  WaitIdle();
  TextArg1 = archivePath;
  TextArg2 = diskPath;
  Hand(zmReplaceFile);
}

void TZarvikThread::RequestAbort() {
  // With nothing running there is nothing to abort. Otherwise only a flag is set, which the
  // operation has to poll through AbortRequest.
  if (mode_.load(std::memory_order_acquire) == 0) return;
  abortRequest_.store(true, std::memory_order_release);
}

void TZarvikThread::SetThreaded(bool threaded) {
  {
    std::lock_guard lock(mutex_);
    threaded_.store(threaded, std::memory_order_release);
  }
  wake_.notify_all();
  if (!threaded) wait();
}

void TZarvikThread::StopAndWait() {
  {
    std::lock_guard lock(mutex_);
    stopRequest_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  // wait() serves no queued UI calls, which is why WaitIdle has to come first.
  if (isRunning()) wait();
}

void TZarvikThread::RunOnUi(const std::function<void()>& f) {
  if (OnUiThread()) {
    f();
    return;
  }
  // The queue holds only the address of this local; it stays valid because the function doesn't
  // return before Done is set.
  TUiCall call{&f};
  {
    std::lock_guard lock(mutex_);
    uiCalls_.push_back(&call);
  }
  state_.notify_all();
  // state_ wakes a UI thread sitting in WaitIdle, and this event reaches one in its event loop.
  // Whichever comes second finds the queue empty.
  QMetaObject::invokeMethod(this, [this] { DrainUiCalls(); }, Qt::QueuedConnection);
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return call.Done; });
  }
  if (call.Error) std::rethrow_exception(call.Error);
}

void TZarvikThread::DrainUiCalls() {
  for (;;) {
    TUiCall* call = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (uiCalls_.empty()) return;
      call = uiCalls_.front();
      uiCalls_.pop_front();
    }
    // The call runs with mutex_ free, as it may use the worker's methods itself. What it throws is
    // kept for RunOnUi to rethrow in the waiting thread.
    try {
      (*call->Fn)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      // From here on the waiting thread may return and destroy the call, so it must not be touched
      // again.
      call->Done = true;
    }
    done_.notify_all();
  }
}
