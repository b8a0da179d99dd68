// A shown widget changed on another thread than the GUI thread fails the test that runs, though Qt
// says nothing of it (the check of every test program, tests/support/CrossThreadWarnings.h).
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The failures a change reports, whichever thread reports them (a change can report more than one:
// its new layout and its new paint).
std::vector<std::string> failuresOf(const std::function<void()>& change) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        change();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i)
        messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

bool allSay(const std::vector<std::string>& messages, const std::string& words) {
    return !messages.empty() && std::all_of(messages.begin(), messages.end(), [&](const std::string& message) {
        return message.find(words) != std::string::npos;
    });
}

TEST(OffThreadWidgetChangeTest, AShownWidgetsTextSetOnAWorkerFailsTheTest) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* labelWidget = new QLabel(QStringLiteral("shown"));
    auto* fieldWidget = new QLineEdit;
    layout->addWidget(labelWidget);
    layout->addWidget(fieldWidget);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The first layout and paint are over: a change asks for new ones.
    QCoreApplication::sendPostedEvents();

    const std::vector<std::string> label = failuresOf(
        [&] { std::thread([&] { labelWidget->setText(QStringLiteral("a longer text, set on a worker")); }).join(); });
    EXPECT_TRUE(allSay(label, "was changed on another thread than the GUI thread")) << label.size() << " failures";
    QCoreApplication::sendPostedEvents();
    const std::vector<std::string> field =
        failuresOf([&] { std::thread([&] { fieldWidget->setText(QStringLiteral("typed by a worker")); }).join(); });
    EXPECT_TRUE(allSay(field, "on another thread than the GUI thread")) << field.size() << " failures";
    // The same changes on the GUI thread pass.
    const std::vector<std::string> onTheGuiThread = failuresOf([&] {
        labelWidget->setText(QStringLiteral("set on the GUI thread"));
        fieldWidget->setText(QStringLiteral("typed on the GUI thread"));
        QCoreApplication::sendPostedEvents();
    });
    EXPECT_TRUE(onTheGuiThread.empty()) << onTheGuiThread.front();
}

}  // namespace
