package music.cpp.client;

import java.util.Vector;

/** The engine's peer and the natives of the engine library. */
public class NativeEngine {
    private final long id;

    public NativeEngine(long id) { this.id = id; }

    public long getID() { return id; }

    // Start-up and settings.
    public static native long initEngine(Object listener, String cacheFile);
    public static native boolean closeEngine(long engine);
    public static native void setOption(String key, String value);
    public static native void setHost(String host);
    public static native void setProxy(String host, int port);
    public static native void setProxyAuth(String user, String password);
    public static native String getProxy();
    public static native void disconnect();
    public static native void setID3V24(boolean on);
    public static native boolean getID3V24();
    public static native void setScanVBR(boolean on);
    public static native boolean getScanVBR();
    public static native int getShowInArtistList();
    public static native void setShowInArtistList(long engine, int mode);
    public static native void setAddPlaylistsOnScan(boolean on);
    public static native boolean isAPIEnabled();
    public static native boolean isTiVoEnabled();
    public static native void enableAPI(long engine, boolean on);
    public static native void enableTiVo(long engine, boolean on);
    public static native void startQWServer(long engine, int port);
    public static native void stopQWServer();
    public static native boolean isQWServerRunning();
    public static native Vector getServers();
    public static native int getMaxPath();
    public static native void startMonitor();
    public static native void setExclusion(int type, byte[] data, int length);

    // Engine control.
    public static native void lock();
    public static native void unlock();
    public static native void flush(boolean force, long engine);
    public static native void shutdown(long engine);
    public static native void calibrate(long engine);
    public static native boolean refresh(long engine, long song, boolean noCalibrate, boolean force);
    public static native boolean delete(long engine, long song, boolean noCalibrate);
    public static native boolean checkSong(long engine, Object song);
    public static native boolean checkAlbum(long engine, Object album);
    public static native boolean checkArtist(long engine, Object artist);
    public static native Object getStatus(Class statusClass, long engine);
    public static native String getWorkerStatus();
    public static native boolean areWorkersRunning();
    public static native void stopProcessing(long engine);
    public static native void setDirty(long engine, boolean needsWork);
    public static native void stuffArchive(long engine);
    public static native boolean storeData(long engine, long song);
    public static native void setFile(long engine, String path);
    public static native String getFile(long engine);
    public static native int validatePattern(String pattern, long song);
    public static native Object getFilter(long engine);
    public static native boolean tagsDiffer(long engine, long song, int field, String newValue, String oldValue);

    // Queries.
    public static native int size(long engine);
    public static native Song getSong(long engine, String path);
    public static native Vector getSongs(long engine);
    public static native Vector getSongs(long engine, String text, boolean filtered);
    public static native Vector getSongs(long engine, Album album, boolean filtered);
    public static native Vector getSongs(long engine, Artist artist, boolean filtered);
    public static native Vector getGenres(long engine);
    public static native Vector getArtists(long engine, Object[] genres, boolean filtered);
    public static native Vector getAlbums(long engine, Object[] artists, boolean filtered);
    public static native Vector getUnanalyzable(long engine);
    public static native Vector getDuplicates(long engine);
    public static native void setGenres(long engine, Object[] genres);

    // Mixes.
    public static native Vector getPlaylist(long engine, Object[] seeds, int style, int variety, int size,
                                            int sizeUnit, int rejectSize, int rejectUnit);
    public static native Vector getRemix(long engine, Object[] seeds, Vector songs, Vector positives,
                                         Vector negatives, Vector exclusions, int style, int variety, int size,
                                         int sizeUnit, int rejectSize, int rejectUnit);
    public static native Vector morphPlaylist(long engine, Vector songs, int style, boolean ownProfiles,
                                              int rejectSize, int rejectUnit);
    public static native Vector nearestArtists(long engine, Artist artist);
    public static native Vector nearestAlbums(long engine, Album album);
    public static native void shuffle(long engine, Vector songs, int mode);

    // Playlists and filters.
    public static native Vector getPlaylists(long engine);
    public static native String savePlaylist(long engine, long playlist);
    public static native UserPlaylist addPlaylist(long engine, String file);
    public static native void deletePlaylist(long engine, long playlist);
    public static native Vector getFilters(long engine);
    public static native SongFilter customFilter(long engine, int n, int[] fields, int[] operators,
                                                 String[] firstValues, String[] secondValues, boolean matchAll);
    public static native SongFilter addFilter(long engine, String name, int n, int[] fields, int[] operators,
                                              String[] firstValues, String[] secondValues, boolean matchAll);
    public static native void updateFilter(long engine, long filter, String name, int n, int[] fields,
                                           int[] operators, String[] firstValues, String[] secondValues,
                                           boolean matchAll);
    public static native void deleteFilter(long engine, long filter);
    public static native void setFilter(long engine, long filter);

    // Tag writers.
    public static native TagWriter getTagWriter(String file, boolean skipFrameScan);
    public static native void deleteTagWriter(long writer, int kind);

    // Library maintenance.
    public static native Vector addMusic(long engine, String path, boolean deferCalibration);
    public static native void process(long engine, Object[] songs);
    public static native Vector organizeFiles(long engine, Vector rows, boolean copy, boolean removeEmptyFolders,
                                              Vector failures);
    public static native Vector applyEdits(long engine, Vector rows, Vector failures);
    public static native String fillInPattern(String pattern, long engine, long song, boolean clean);
    public static native boolean validateFile(String path);
    public static native Vector getAutoFixSuggestionsByFile(long engine, long song, String pattern,
                                                            boolean ignoreCase, boolean ignoreBlanks);
    public static native Vector getAutoFixSuggestionsByPattern(long engine, long song, String source,
                                                               String pattern, boolean ignoreCase,
                                                               boolean ignoreBlanks);
    public static native String[] checkForUpdates();
    public static native Vector detectSlimServers();
    public static native void playOnSlimServer(Vector songs, int index);

    // Devices.
    public static native void loadThunks();
    public static native void scanThunks();
    public static native void closeThunks();
    public static native void enableDiskDevices();
    public static native Vector getThunks();
    public static native DeviceThunk getOwnedThunk(long engine);
    public static native void setOwnedThunk(long engine, long thunk);
    public static native DeviceThunk getDiskThunk(long engine);
    public static native DeviceThunk createDiskThunk(String root, String name, boolean existingOnly);
    public static native UserPlaylist addDevicePlaylist(long engine, String name, long thunk);
}
