package music.cpp.client;

import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/** The client's listener: records every callback with the thread it came on, and throws when told to. */
public class RecordingListener {
    public static class Call {
        public final String name;
        public final Object subject;
        public final Object engine;
        public final Thread thread;

        Call(String name, Object subject, Object engine) {
            this.name = name;
            this.subject = subject;
            this.engine = engine;
            this.thread = Thread.currentThread();
        }
    }

    public final List<Call> calls = new ArrayList<>();
    public boolean throwInCallbacks = false;
    public boolean allowOverwrite = false;

    private void record(String name, Object subject, Object engine) {
        synchronized (calls) {
            calls.add(new Call(name, subject, engine));
        }
        if (throwInCallbacks) throw new IllegalStateException("told to throw in " + name);
    }

    public synchronized int count(String name) {
        int n = 0;
        synchronized (calls) {
            for (Call call : calls) if (call.name.equals(name)) ++n;
        }
        return n;
    }

    public Vector getMoods() { return new Vector(); }
    public String getMoodPlaylist(String mood) { return null; }
    public void addGenre(GenreInfo genre, NativeEngine engine) { record("addGenre", genre, engine); }
    public void removeGenre(GenreInfo genre, NativeEngine engine) { record("removeGenre", genre, engine); }
    public void removeSong(Song song, NativeEngine engine) { record("removeSong", song, engine); }
    public void addArtist(Artist artist, NativeEngine engine) { record("addArtist", artist, engine); }
    public void removeArtist(Artist artist, NativeEngine engine) { record("removeArtist", artist, engine); }
    public void addAlbum(Album album, NativeEngine engine) { record("addAlbum", album, engine); }
    public void removeAlbum(Album album, NativeEngine engine) { record("removeAlbum", album, engine); }
    public boolean scanFile(boolean added, NativeEngine engine) {
        record("scanFile", null, engine);
        return true;
    }
    public void showMessage(String text) { record("showMessage", text, null); }
    public void setMonitorBusy(boolean busy) { record("setMonitorBusy", busy, null); }
    public boolean processHook(Song song, int count, NativeEngine engine) {
        record("processHook", song, engine);
        return true;
    }
    public boolean overwriteNewerCache() {
        record("overwriteNewerCache", null, null);
        return allowOverwrite;
    }
    public String loadString(int id) { return "text " + id; }

    public Class getNativeGenreInfoClass() { return NativeGenreInfo.class; }
    public Class getNativeArtistClass() { return NativeArtist.class; }
    public Class getNativeAlbumClass() { return NativeAlbum.class; }
    public Class getNativeSongClass() { return NativeSong.class; }
    public Class getSeedClass() { return Seed.class; }
    public Class getProfileClass() { return Profile.class; }
    public Class getUserPlaylistClass() { return UserPlaylist.class; }
    public Class getSongFilterClass() { return SongFilter.class; }
    public Class getTagWriterClass() { return TagWriter.class; }
    public Class getServerImplementationClass() { return ServerImplementation.class; }
    public Class getDeviceThunkClass() { return DeviceThunk.class; }
    public Class getNativeEngineClass() { return NativeEngine.class; }
    public Class getAutoTagsTableRowClass() { return AutoTagsTableRow.class; }
}
