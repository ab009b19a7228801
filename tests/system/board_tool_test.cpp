// tools/board's program against a running firmware: each request's answer on standard output, an
// error answer or an unreachable board as one line on standard error with its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string read_all(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, (size_t)n);
    return text;
}

Result run_board(const std::vector<std::string>& words) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<char*> argv = {(char*)BOARD_EXECUTABLE};
        for (const std::string& w : words) argv.push_back((char*)w.c_str());
        argv.push_back(nullptr);
        execv(BOARD_EXECUTABLE, argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    Result r;
    r.out = read_all(out[0]);
    r.err = read_all(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

struct Firmware {
    pid_t pid = -1;
    std::string link, control;

    Firmware() {
        const std::string base = ::testing::TempDir() + "board_tool_" + std::to_string(getpid());
        link = base + ".sock";
        control = base + ".ctl";
        int errs[2];
        if (pipe(errs) != 0) abort();
        pid = fork();
        if (pid == 0) {
            dup2(errs[1], 2);
            close(errs[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            setenv("TOVI_SIM_TIME", "real", 1);
            execl(FIRMWARE_EXECUTABLE, FIRMWARE_EXECUTABLE, "--link", link.c_str(), "--control",
                  control.c_str(), (char*)nullptr);
            _exit(127);
        }
        close(errs[1]);
        // Served once the program has printed where.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.find("control socket: " + control + "\n") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p = {errs[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(errs[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            text.append(buffer, (size_t)n);
        }
        close(errs[0]);
    }
    ~Firmware() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        unlink(link.c_str());
        unlink(control.c_str());
    }
};

}  // namespace

TEST(BoardTool, PrintsEachAnswerAndExitsWithItsOutcome) {
    Firmware firmware;
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string out, err;
    };
    const std::string c = firmware.control;
    const Case cases[] = {
        {{"--control", c, "switch"}, 0, "switch off\n", ""},
        {{"--control", c, "switch", "apps"}, 0, "", ""},
        {{"--control=" + c, "switch"}, 0, "switch apps\n", ""},
        {{"--control", c, "encoder", "turn", "-3"}, 0, "", ""},
        {{"--control", c, "light"}, 0, "light off\nred off\ngreen off\nblue off\n", ""},
        {{"--control", c, "nothing"}, 1, "", "board: unknown request 'nothing' (try help)\n"},
        {{"--control", c}, 2, "", "board: no request given (see --help; 'board help' lists the requests)\n"},
        {{"--bogus", "light"}, 2, "", "board: unknown option '--bogus' (see --help)\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.words.back());
        const Result r = run_board(k.words);
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.err, k.err);
    }
    const Result help = run_board({"--control", c, "help"});
    EXPECT_EQ(help.status, 0);
    for (const char* group : {"\nbutton press", "\nswitch ", "\nencoder turn", "\nlight "}) {
        EXPECT_NE(help.out.find(group), std::string::npos) << group;
    }
}

TEST(BoardTool, UnreachableBoardIsOneLineAndStatusTwo) {
    const Result r = run_board({"--control", ::testing::TempDir() + "no_such_board.ctl", "light"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("board: cannot reach the board at "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}
