#pragma once
// The sound card behind the platform's audio queues: Qt Multimedia's QAudioSink (pulling PCM
// from an output queue) and QAudioSource (pushing captured PCM into an input queue). The Qt
// objects live on the thread of a context object (the GUI thread); the queues may call from any
// thread.

#include <QObject>
#include <QPointer>

#include "platform/AudioQueue.h"

namespace samblor {

class QtAudioBackend : public AudioBackend {
 public:
  // `context` defaults to the application object.
  explicit QtAudioBackend(QObject* context = nullptr);
  // Makes this the backend of every new audio queue.
  static void install(QObject* context = nullptr);

  std::string name() const override { return "qt"; }
  std::unique_ptr<AudioOutputDevice> makeOutputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                      int32_t* status) override;
  std::unique_ptr<AudioInputDevice> makeInputDevice(const PcmFormat& format, DispatchQueue& queue,
                                                    int32_t* status) override;

 private:
  QPointer<QObject> context_;
};

}  // namespace samblor
