// SlimServer natives of music.cpp.client.NativeEngine: finding the players
// and playing songs on one of them. Both block the calling client thread
// until the SlimServer has answered.
#include <string>
#include <vector>

#include "bridge/JniText.h"
#include "bridge/NativeFrame.h"
#include "bridge/NativeListener.h"
#include "foundation/WideText.h"
#include "library/model/Song.h"
#include "services/SlimServer.h"

using Quillwater::Song;

extern "C" {

JNIEXPORT jobject JNICALL Java_music_cpp_client_NativeEngine_detectSlimServers(JNIEnv* env, jclass) {
    return bridge::nativeFrame(bridge::Row::none, nullptr, [&]() -> jobject {
        bridge::JavaVector result(env);
        if (result.get() == nullptr) return nullptr;
        for (const std::string& id : getSlimServers()) {
            jstring text = wideToJava(env, expand(id.c_str()).c_str());
            if (bridge::clearException(env) || text == nullptr) break;
            result.add(text);
            env->DeleteLocalRef(text);
        }
        return result.get();
    });
}

JNIEXPORT void JNICALL Java_music_cpp_client_NativeEngine_playOnSlimServer(JNIEnv* env, jclass, jobject songs,
                                                                           jint index) {
    bridge::nativeFrame(bridge::Row::inPieces, bridge::NoAnswer::raise, [&] {
        NativeListener& peers = bridge::startedListener(env);
        if (songs == nullptr) return;
        bridge::VectorMethods methods(env, songs);
        const bool usable = methods.size != nullptr && methods.clear != nullptr && methods.add != nullptr &&
                            methods.elementAt != nullptr;
        // Paths, taken now: the exchanges that follow may outlast the songs.
        std::vector<std::wstring> paths;
        if (usable) {
            // The client's vector is read with no hold; the paths under a
            // short one, the exchanges with none.
            const std::vector<jlong> handles = bridge::handlesOf(env, songs, methods, peers.nativeSongClass);
            bridge::ReadHold hold;
            for (jlong handle : handles)
                if (const Song* song = bridge::findObject<Song>(handle)) paths.push_back(song->getFull());
        }
        if (methods.vectorClass != nullptr) env->DeleteLocalRef(methods.vectorClass);
        if (usable) slimServerPlaySongs(paths, index);
    });
}

}  // extern "C"
