#pragma once
// An operation host for the end-to-end runs: it keeps the messages shown
// (answering Yes to every question), follows the gauge, counts the pending
// event runs and asks to stop after a given number of them.

#include "services/operationhost.h"

#include <vector>

namespace kvelto::testsupport {

class QuietHost : public OperationHost {
public:
    std::vector<Message> shown;
    int events = 0;
    int stopAfterEvents = -1; // -1: never
    int maximum = 0, position = 0;
    MessageAnswer showMessage(const Message &m) override { shown.push_back(m); return MessageAnswer::Yes; }
    void progressBegin(int m) override { maximum = m; position = 0; }
    void setProgressMaximum(int m) override { maximum = m; }
    void setProgressPosition(int p) override { position = p; }
    int progressPosition() const override { return position; }
    int progressMaximum() const override { return maximum; }
    void setStatusText(const QString &) override {}
    void hideStatusText() override {}
    void setTrayHint(const QString &) override {}
    void processEvents() override { ++events; }
    bool stopRequested() const override { return stopAfterEvents >= 0 && events >= stopAfterEvents; }
};

} // namespace kvelto::testsupport
