#include "qt_services.h"

#include "file_errors.h"

#include <QAudioOutput>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fs = std::filesystem;

namespace morvane {

namespace {

QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

class QtTrash final : public Trash {
public:
    bool moveToTrash(const fs::path& file) override
    {
        // Qt moves a file under the current folder when the data home is
        // missing: make sure it exists, then check where the file went.
        const auto home = dataHome();
        if (home.isEmpty() || !QDir().mkpath(home))
            return false;
        QString inTrash;
        const auto source = QString::fromStdString(file.string());
        if (!QFile::moveToTrash(source, &inTrash))
            return false;
        const QFileInfo trashed(inTrash);
        return !inTrash.isEmpty() && trashed.exists() && !QFileInfo::exists(source)
               && trashed.absoluteFilePath().contains(QStringLiteral("/Trash/"));
    }
};

class QtClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override
    {
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
    }
};

class QtFolderOpener final : public FolderOpener {
public:
    bool openFolder(const fs::path& folder) override
    {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    }
};

class QtLocations final : public Locations {
public:
    std::optional<fs::path> resourceFolder() override
    {
        const QDir executable(QCoreApplication::applicationDirPath());
        const auto packaged = executable.dirName() == QStringLiteral("bin")
                                  ? executable.absoluteFilePath(QStringLiteral("../resources"))
                                  : executable.absoluteFilePath(QStringLiteral("resources"));
        if (QFileInfo(packaged).isDir())
            return fs::path(QDir::cleanPath(packaged).toStdString());
        return std::nullopt;
    }

    Expected<fs::path> dataFolder() override
    {
        const auto home = dataHome();
        if (home.isEmpty())
            return StudyError::invalid("Le dossier de données de l’utilisateur est introuvable.");
        if (!QDir().mkpath(home))
            return fileError("créer le dossier", home.toStdString(), EACCES);
        return fs::path(home.toStdString());
    }
};

// The media player of one file, loaded before it is handed out so that a file
// the player cannot read fails at once.
class QtAudioPlayer final : public AudioPlayer {
public:
    QtAudioPlayer() { player_.setAudioOutput(&output_); }

    std::optional<std::string> load(const fs::path& file)
    {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, &loop, [&](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::InvalidMedia)
                loop.quit();
        });
        QObject::connect(&player_, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
        player_.setSource(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        if (player_.mediaStatus() != QMediaPlayer::LoadedMedia && player_.error() == QMediaPlayer::NoError) {
            limit.start(5000);
            loop.exec();
        }
        if (player_.error() != QMediaPlayer::NoError || player_.mediaStatus() != QMediaPlayer::LoadedMedia)
            return "La lecture de cet audio est indisponible : le fichier n’a pas pu être ouvert par le lecteur.";
        return std::nullopt;
    }

    void prepareToPlay() override {}
    bool play() override
    {
        player_.play();
        return player_.error() == QMediaPlayer::NoError;
    }
    void pause() override { player_.pause(); }
    void stop() override { player_.stop(); }
    double currentTime() const override { return static_cast<double>(player_.position()) / 1000.0; }
    void setCurrentTime(double seconds) override { player_.setPosition(static_cast<qint64>(seconds * 1000.0)); }
    double duration() const override { return static_cast<double>(player_.duration()) / 1000.0; }
    bool isPlaying() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }

private:
    QAudioOutput output_;
    QMediaPlayer player_;
};

class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start(interval);
    }

private:
    QTimer timer_;
};

class QtMediaFactory final : public MediaFactory {
public:
    Expected<std::unique_ptr<AudioPlayer>> createPlayer(const fs::path& file) override
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fileError("lire l’audio", file, errno);
        ::close(fd);
        auto player = std::make_unique<QtAudioPlayer>();
        if (auto failure = player->load(file))
            return StudyError::invalid(*failure);
        return std::unique_ptr<AudioPlayer>(std::move(player));
    }

    std::unique_ptr<RepeatingTimer> startTimer(std::chrono::milliseconds interval,
                                               std::function<void()> tick) override
    {
        return std::make_unique<QtRepeatingTimer>(interval, std::move(tick));
    }
};

} // namespace

std::unique_ptr<Trash> makeQtTrash() { return std::make_unique<QtTrash>(); }
std::unique_ptr<Clipboard> makeQtClipboard() { return std::make_unique<QtClipboard>(); }
std::unique_ptr<FolderOpener> makeQtFolderOpener() { return std::make_unique<QtFolderOpener>(); }
std::unique_ptr<Locations> makeQtLocations() { return std::make_unique<QtLocations>(); }
std::unique_ptr<MediaFactory> makeQtMediaFactory() { return std::make_unique<QtMediaFactory>(); }

} // namespace morvane
