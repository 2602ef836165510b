// Running the built program from tests: a scratch directory of its own, bash
// commands with $HSVSCALE set, and standard output and error captured.
#ifndef HSVSCALE_TESTS_PROGRAM_RUN_H
#define HSVSCALE_TESTS_PROGRAM_RUN_H

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

struct result {
    int status = -1; // exit status, or 128 + signal
    std::string out, err;
};

inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spill(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whether a command is on the PATH.
inline bool have(const char *tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Empty when `tool` on the PATH is the real client a test drives, recognised by
// what its version command prints (another program may bear the name);
// otherwise the reason to skip, for GTEST_SKIP.
inline std::string client_missing(const std::string &tool) {
    struct client {
        const char *tool, *version, *mark, *what;
    };
    static const client clients[] = {
        {"convert", "convert -version", "Version: ImageMagick", "ImageMagick"},
        {"gm", "gm version", "GraphicsMagick", "GraphicsMagick"},
        {"ffmpeg", "ffmpeg -version", "ffmpeg version", "ffmpeg"},
    };
    for (const client &c : clients) {
        if (tool != c.tool)
            continue;
        if (!have(c.tool))
            return tool + " is not installed (" + c.what + ")";
        // Bounded and with no input: a stranger of that name might wait for either.
        FILE *p = popen(("timeout 10 " + std::string(c.version) + " </dev/null 2>&1").c_str(), "r");
        std::string said;
        char chunk[4096];
        for (size_t n; p != nullptr && (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;)
            said.append(chunk, n);
        if (p != nullptr)
            pclose(p);
        if (said.find(c.mark) == std::string::npos)
            return tool + " on the PATH is not " + c.what + " ('" + c.version + "' does not say '" + c.mark + "')";
        return "";
    }
    return tool + ": no known client of that name";
}

class ProgramRun : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        char pattern[] = "/tmp/hsvscale-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string path(const std::string &name) const { return dir + "/" + name; }

    std::string file(const std::string &name, const std::string &bytes) const {
        spill(path(name), bytes);
        return path(name);
    }

    // Runs a bash command in the test's own directory, with $HSVSCALE the
    // program and its directory first on the PATH; standard input is empty.
    result sh(const std::string &command) const {
        const std::string script = "cd '" + dir + "' && HSVSCALE='" HSVSCALE_BIN
                                   "' && PATH=\"$(dirname \"$HSVSCALE\"):$PATH\" && " + command;
        spill(path("script"), script);
        const int raw = std::system(("bash '" + path("script") + "' >'" + path("stdout") + "' 2>'" +
                                     path("stderr") + "' </dev/null")
                                        .c_str());
        result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        r.out = slurp(path("stdout"));
        r.err = slurp(path("stderr"));
        return r;
    }

    // The program with these arguments and `input` on standard input.
    result run(const std::string &args, const std::string &input) const {
        file("input", input);
        return sh("\"$HSVSCALE\" " + args + " < input");
    }
};

#endif
