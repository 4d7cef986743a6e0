// The notification of a finished drop, sent to a stand-in notification service
// (fake_notifications.py) on a private session bus of this test's own: what the window asks
// the desktop to show, the action that opens the folder, and nothing at all while no service
// runs. The window is real and offscreen, over the recording archiver libraries.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "DropSimulation.h"
#include "PackingGate.h"
#include "RecordingLibrary.h"
#include "app/DoneNotifier.h"
#include "app/DropWindow.h"

namespace mizuru::app {
namespace {

namespace fs = std::filesystem;

// A process started by a shell that first prints its pid; the rest of its output is read by
// the caller.
struct Process {
    FILE* output = nullptr;
    pid_t pid = 0;

    explicit Process(const std::string& command) {
        output = ::popen(("echo $$; exec " + command).c_str(), "r");
        char line[64] = {};
        if (output && std::fgets(line, sizeof line, output)) pid = static_cast<pid_t>(std::atoi(line));
    }
    std::string ReadLine() {
        char line[4096] = {};
        return output && std::fgets(line, sizeof line, output) ? std::string(line) : std::string();
    }
    ~Process() {
        if (pid > 0) ::kill(pid, SIGTERM);
        if (output) ::pclose(output);
    }
};

// The private bus, for the whole program: the window connects to the session bus once.
class PrivateBus : public testing::Environment {
public:
    void SetUp() override {
        daemon_ = std::make_unique<Process>("dbus-daemon --session --nofork --print-address=1");
        std::string address = daemon_->ReadLine();
        while (!address.empty() && address.back() == '\n') address.pop_back();
        ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override { daemon_.reset(); }

private:
    std::unique_ptr<Process> daemon_;
};
const auto* const privateBus = testing::AddGlobalTestEnvironment(new PrivateBus);

class NotificationTest : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_);
        form_ = std::make_unique<TForm1>();
        form_->SetSummaryPresenter([](QWidget*, const TBatchSummary&) {});
        form_->Notifier()->SetFolderOpener([this](const QString& folder) { opened_.push_back(folder); });
    }
    void TearDown() override {
        form_.reset();
        fs::remove_all(dir_);
    }

    std::string MakeFile(const std::string& name) {
        std::ofstream(dir_ / name) << "data";
        return (dir_ / name).string();
    }

    // Drops the files and waits until the service has answered the notification.
    uint DropAndWaitForTheAnswer(const std::vector<std::string>& paths) {
        QSignalSpy sent(form_->Notifier(), &TDoneNotifier::Sent);
        EXPECT_TRUE(drop_simulation::DropFiles(form_.get(), paths));
        EXPECT_TRUE(sent.wait(10000)) << "no notification was sent";
        return sent.isEmpty() ? 0 : sent.takeFirst().at(0).toUInt();
    }

    std::vector<QJsonObject> Notifications() const {
        std::vector<QJsonObject> calls;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);)
            calls.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return calls;
    }

    recording::RecordingSession session_;
    fs::path dir_ = fs::temp_directory_path() / ("mizuru-notify-" + std::to_string(::getpid()));
    std::string log_ = (dir_ / "notifications.jsonl").string();
    std::unique_ptr<TForm1> form_;
    std::vector<QString> opened_;
};

TEST_F(NotificationTest, NothingWithoutAServiceAndTheDropIsPackedAsEver) {
    QSignalSpy packed(form_.get(), &TForm1::DropPacked);
    EXPECT_EQ(DropAndWaitForTheAnswer({MakeFile("alone.txt")}), 0u);
    ASSERT_TRUE(PackingGate::RunEventsUntil([&] { return packed.count() == 1; }));
    EXPECT_EQ(session_.calls("Cab").size(), 1u);
    EXPECT_FALSE(fs::exists(log_));
}

TEST_F(NotificationTest, SaysHowManyArchivesWhereAndOpensTheFolder) {
    Process service("/usr/bin/python3 " MIZURU_TEST_APP_DIR "/fake_notifications.py " + log_ + " --invoke open-folder");
    ASSERT_EQ(service.ReadLine(), "ready\n") << "the stand-in service did not start";

    // Two files of one base name make one archive.
    const uint id = DropAndWaitForTheAnswer({MakeFile("a.txt"), MakeFile("a.doc"), MakeFile("b.txt")});
    EXPECT_NE(id, 0u);
    auto calls = Notifications();
    ASSERT_EQ(calls.size(), 1u);
    const QJsonObject& call = calls[0];
    EXPECT_EQ(call["app_name"].toString(), "Mizuru");
    EXPECT_EQ(call["app_icon"].toString(), "io.github.mizuru.mizuru");
    EXPECT_EQ(call["summary"].toString(), "2 archives made");
    EXPECT_EQ(call["body"].toString(), "In " + QString::fromStdString(dir_.string()));
    EXPECT_TRUE(call["actions"].toVariant().toStringList().contains("open-folder"));
    EXPECT_EQ(call["hints"].toObject()["desktop-entry"].toString(), "io.github.mizuru.mizuru");
    // The service answers with the action a moment later: the folder is opened.
    ASSERT_TRUE(PackingGate::RunEventsUntil([&] { return !opened_.empty(); }, 10000)) << "the folder was not opened";
    EXPECT_EQ(opened_, std::vector<QString>{QString::fromStdString(dir_.string())});

    DropAndWaitForTheAnswer({MakeFile("c.txt")});
    calls = Notifications();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["summary"].toString(), "c.cab made");
}

}  // namespace
}  // namespace mizuru::app
