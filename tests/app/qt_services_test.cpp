// The product's platform services that reach outside the program: the Trash
// and the folder opener, on real files and a real launcher program.

#include "qt_services.h"
#include "store_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace morvane::apptest {
namespace {

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(QtTrashTest, CreatesAMissingDataHomeAndMovesTheFileIntoItsTrash)
{
    TemporaryFolder folder;
    const auto home = folder.path() / "not-yet" / "share";
    ScopedVariable data("XDG_DATA_HOME", home.string());
    const auto file = folder.path() / "copie.wav";
    writeFile(file, "RIFF");

    ASSERT_FALSE(fs::exists(home));
    EXPECT_TRUE(makeQtTrash()->moveToTrash(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(readFile(home / "Trash" / "files" / "copie.wav"), "RIFF");
    // Nothing landed beside the program.
    EXPECT_FALSE(fs::exists(fs::current_path() / "copie.wav"));
}

TEST(QtTrashTest, AMissingFileIsRefused)
{
    TemporaryFolder folder;
    ScopedVariable data("XDG_DATA_HOME", (folder.path() / "share").string());
    EXPECT_FALSE(makeQtTrash()->moveToTrash(folder.path() / "absente.wav"));
}

// Qt opens folders with the desktop's launcher program found on PATH
// (xdg-open), through the platform's services: the program runs on a real X
// display (Xvfb). One test, in order: the launcher Qt finds is remembered.
TEST(QtFolderOpenerTest, ReportsWhetherALauncherTookTheFolder)
{
    TemporaryFolder folder;
    const auto library = folder.path() / "Morvane Entretiens";
    fs::create_directories(library);
    const auto programs = folder.path() / "bin";
    fs::create_directories(programs);

    {
        // No launcher at all, as on a computer without a file manager.
        ScopedVariable path("PATH", programs.string());
        EXPECT_FALSE(makeQtFolderOpener()->openFolder(library));
    }

    const auto received = folder.path() / "received";
    writeExecutable(programs / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + received.string() + ".part'\nmv '"
                                              + received.string() + ".part' '" + received.string() + "'\n");
    ScopedVariable path("PATH", programs.string() + ":/usr/bin:/bin");
    EXPECT_TRUE(makeQtFolderOpener()->openFolder(library));
    // The launcher runs detached: wait for what it received (bounded).
    const QDeadlineTimer deadline(20000);
    while (!fs::exists(received) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(fs::exists(received));
    EXPECT_EQ(QUrl(QString::fromStdString(readFile(received))).toLocalFile().toStdString(), library.string());
}

} // namespace
} // namespace morvane::apptest

int main(int argc, char** argv)
{
    // QDesktopServices needs the application's platform services.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
