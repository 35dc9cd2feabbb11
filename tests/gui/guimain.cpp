// main() of the GUI tests: a real QApplication (with Qt WebEngine) around GoogleTest, on a
// session bus of the tests' own.

#include "support/children.h"
#include "support/tempdir.h"

#include <QApplication>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Whatever a test sends on the session bus (a desktop notification, say) must never reach
// the desktop that the tests run on, and a test may offer services there (a fake
// notification service). So every test program gets a bus daemon of its own, started
// before Qt connects to any bus, and ended with the program. Without dbus-daemon the
// session bus is one that cannot be reached.
//
// The daemon reads a configuration of the tests' own, not the machine's session.conf: that
// one lists the machine's service folders, and a service installed there (a notification
// daemon such as dunst) would be started on the first call to its name, taking the name
// before a test's fake service could. This one lists no service folder, so nothing is ever
// started; its socket lies in a folder of the tests' own.
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessaly-test-bus");
        if (!m_folder.isValid())
            return;
        const std::string config = (m_folder.path() / "bus.conf").string();
        {
            std::ofstream file(config);
            file << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                    "1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n"
                    "  <type>session</type>\n"
                    "  <listen>unix:dir="
                 << xmlText(addressValue(m_folder.path().string()))
                 << "</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n"
                    "    <allow own=\"*\"/>\n"
                    "  </policy>\n"
                    "</busconfig>\n";
            if (!file.flush())
                return;
        }
        const std::string configOption = "--config-file=" + config;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // The daemon ends with the test program, however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            ::dup2(out[1], STDOUT_FILENO);
            ::execlp("dbus-daemon", "dbus-daemon", configOption.c_str(), "--nofork",
                     "--nopidfile", "--print-address=1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        std::string address;
        char c = 0;
        pollfd ready{out[0], POLLIN, 0};
        while (m_pid > 0 && ::poll(&ready, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(out[0]);
        if (!address.empty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(address));
    }
    ~PrivateSessionBus()
    {
        if (m_pid <= 0)
            return;
        testkit::endChild(m_pid, SIGTERM, std::chrono::seconds(10));
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

private:
    // A value in a D-Bus address: bytes other than these are written as %XX.
    static std::string addressValue(const std::string& text)
    {
        static const char hex[] = "0123456789abcdef";
        std::string value;
        for (const unsigned char c : text) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
                value += static_cast<char>(c);
            } else {
                value += '%';
                value += hex[c >> 4];
                value += hex[c & 0xf];
            }
        }
        return value;
    }
    // Text as the content of an XML element.
    static std::string xmlText(const std::string& text)
    {
        std::string escaped;
        for (const char c : text) {
            if (c == '&')
                escaped += "&amp;";
            else if (c == '<')
                escaped += "&lt;";
            else if (c == '>')
                escaped += "&gt;";
            else
                escaped += c;
        }
        return escaped;
    }

    testkit::TempDir m_folder; // the configuration and the bus's socket
    pid_t m_pid = -1;
};

} // namespace

int main(int argc, char** argv)
{
    const PrivateSessionBus bus;
    // Qt WebEngine refuses to start as root with its sandbox on; the tests run as root
    // in CI and in the lab.
    if (geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
