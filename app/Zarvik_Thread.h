// The worker that runs the main window's long operations off the UI thread.
//
// Hand-over protocol
// ------------------
// A request stores its arguments, then sets Mode (release order); the worker
// wakes, runs the operation of that mode and only then returns Mode to 0 and
// clears AbortRequest. WaitIdle keeps a second request from replacing a
// pending one.
//
// Operations never touch widgets from the worker. Every change they make to
// the window goes through RunOnUi: the call is queued for the UI thread and
// the worker blocks until it has run there, so the changes happen one at a
// time, in the order the operation makes them, and the operation can rely on
// their results (a blocking queued invocation). In inline mode ("nothread")
// and for calls made on the UI thread, RunOnUi runs the call at once.
// While the UI thread waits for the worker (WaitIdle), it keeps running the
// queued calls, so the two threads can never wait for each other.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

enum TZarvikMode : uint8_t {
  zmIdle = 0,
  zmExtract = 1,
  // 2 and 3 are reserved and never requested.
  zmOpen = 4,
  zmAddFiles = 5,
  zmDeleteFiles = 6,
  zmDefragment = 7,
  zmReplaceFile = 8,
  zmRepair = 9,
  // Call runs with the archive locked for changing, or shared for reading.
  zmCall = 10,
  zmCallShared = 11,
};

class TZarvikThread : public QThread {
  Q_OBJECT

 public:
  // runMode runs the operation of a mode; it is called on the worker, or on
  // the UI thread in inline mode.
  explicit TZarvikThread(std::function<void(uint8_t mode)> runMode, QObject* parent = nullptr);
  ~TZarvikThread() override;

  void WaitIdle();
  void RequestExtract(const QString& destination, bool selectedOnly);
  void RequestOpen(const QString& path);
  void RequestAddFiles();
  void RequestDeleteFiles();
  void RequestDefragment();
  void RequestReplaceFile(const QString& archivePath, const QString& diskPath);
  void RequestRepair();
  // Runs call on the worker in mode zmCall or zmCallShared.
  void RequestCall(uint8_t mode, std::function<void()> call);
  void RequestAbort();

  bool AbortRequest() const { return abortRequest_.load(std::memory_order_acquire); }
  uint8_t Mode() const { return mode_.load(std::memory_order_acquire); }
  bool Threaded() const { return threaded_.load(std::memory_order_acquire); }
  // Threaded false ends the worker loop; later requests run inline.
  void SetThreaded(bool threaded);
  // Shutdown, after WaitIdle: ends the loop and waits for the thread.
  void StopAndWait();

  // Runs f on the UI thread and returns when it has run there; an exception
  // f throws is rethrown to the caller.
  void RunOnUi(const std::function<void()>& f);
  // Runs the UI calls queued so far (UI thread only).
  void DrainUiCalls();

  QString TextArg1;
  QString TextArg2;
  bool SelectedOnly = false;
  std::function<void()> Call;

  // The text of the thread error report.
  static QString ThreadErrorText(const QString& message, uint8_t mode);
  // Shows the thread error report and ends the program; tests replace it.
  static std::function<void(const QString& text)> ThreadErrorHandler;
  // Reports an error escaping an operation in inline mode; the program goes on.
  static std::function<void(const QString& message)> InlineErrorHandler;
  // Called on the UI thread after an inline request failed, so the window
  // that waits for the request can still close.
  std::function<void()> AfterInlineFailure;

 protected:
  void run() override;

 private:
  struct TUiCall {
    const std::function<void()>* Fn;
    bool Done = false;
    std::exception_ptr Error;
  };

  void Hand(uint8_t mode);
  void RunRequest(uint8_t mode);
  void FinishRequest();

  std::function<void(uint8_t)> runMode_;
  std::atomic<uint8_t> mode_{0};
  std::atomic<bool> abortRequest_{false};
  std::atomic<bool> stopRequest_{false};
  std::atomic<bool> threaded_{true};

  std::mutex mutex_;
  std::condition_variable wake_;   // worker: a request, a stop or inline mode
  std::condition_variable state_;  // UI thread: idle, or a queued UI call
  std::condition_variable done_;   // worker: its UI call has run
  std::deque<TUiCall*> uiCalls_;
};
