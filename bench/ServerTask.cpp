/*
 * Starts server tasks by requesting their pages, then follows the task state directly, as the
 * server runs in this same process. It also makes folders of MP3 files for such tasks to add. Work
 * may go on after runServerTask returns, so a caller that needs a quiet library calls settle next.
 */
#include "ServerTask.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Commands.h"

#include "server/ServerTasks.h"
#include "server/UIImplementation.h"

namespace bench {

void addServerPages(HeadlessClient* client) {
    initializeServerUI(nullptr, client);
}

bool runServerTask(LoopbackServer& server, const std::string& target) {
    const std::string reply = server.get(target);
    // The page sends the user back to the status page once the task started.
    if (reply.rfind("HTTP/1.0 302", 0) != 0) {
        std::printf("%s was not started: %.200s\n", target.c_str(), reply.c_str());
        return false;
    }
    // The task's state is set before the reply and changes as it ends.
    for (int state = taskState.load(); state == taskAdding || state == taskRefreshing; state = taskState.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // True means that the task started and is no longer adding or refreshing, not that it
    // succeeded.
    return true;
}

std::string makeMusicFolder(const std::string& scratch, const std::string& name, const std::string& prefix,
                            int count) {
    namespace fs = std::filesystem;
    // Shared by all folders under the same scratch, so ffmpeg is run only while the file is
    // missing.
    const std::string one = scratch + "/one.mp3";
    if (!fs::exists(one))
        commandOutput("ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=0.3 -b:a 64k -y '" + one + "'");
    const std::string folder = scratch + "/" + name;
    std::error_code failed;
    fs::create_directories(folder, failed);
    const uintmax_t size = fs::file_size(one, failed);
    // The loop ends at the first copy or resize error, which leaves that error in failed for the
    // message below.
    for (int i = 0; i < count && !failed; ++i) {
        const std::string copy = folder + "/" + prefix + std::to_string(i) + ".mp3";
        fs::copy_file(one, copy, failed);
        // Copy 0 keeps the original size and copy 3 is three bytes longer, so no two copies are
        // equal in size.
        if (!failed) fs::resize_file(copy, size + static_cast<uintmax_t>(i), failed);
    }
    if (!failed) return folder;
    std::printf("could not make %d files in %s: %s\n", count, folder.c_str(), failed.message().c_str());
    return std::string();
}

void settle(Quillwater::Engine* engine) {
    if (taskState.load() == taskValidating) stopValidation(engine);
    // There is no time limit: the caller stays here until the state reads idle and the count of
    // running tasks is zero.
    while (taskState.load() != taskIdle || runningServerTasks() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace bench
