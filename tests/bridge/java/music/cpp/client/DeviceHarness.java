package music.cpp.client;

import java.io.File;
import java.util.Vector;

/**
 * Drives the device natives as the desktop client does: a folder becomes a
 * device, songs and playlists are published to it, the devices are closed
 * and found again. Prints "N passed, N failed". Arguments: library path,
 * cache file, scratch folder (holding music/ and player/), devices folder.
 */
public class DeviceHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static boolean exists(String path) { return new File(path).exists(); }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String scratch = args[2];
        String player = scratch + "/player";
        String devices = args[3];
        Harness.useScratch(scratch);
        NativeEngine.setOption("devicesFolder", devices);
        RecordingListener listener = new RecordingListener();
        long engine = NativeEngine.initEngine(listener, args[1]);
        NativeEngine.lock();
        Vector songs = NativeEngine.addMusic(engine, scratch + "/music", false);
        NativeEngine.unlock();
        check("three songs to publish", Harness.allSongs(songs) && songs.size() == 3);

        NativeEngine.loadThunks();
        NativeEngine.scanThunks();
        check("no devices yet", NativeEngine.getThunks().isEmpty());
        check("a folder without a library is no device when only those are asked for",
              NativeEngine.createDiskThunk(player, "Player", true) == null);
        DeviceThunk device = NativeEngine.createDiskThunk(player, "Player", false);
        check("a device for the folder", device != null);
        long id = device.getID();
        check("listed once, as the same peer",
              NativeEngine.getThunks().size() == 1 && NativeEngine.getThunks().get(0) == device);
        check("a disk device", DeviceThunk.getDeviceManagerID(id) == 1);
        check("active", DeviceThunk.isActive(id));
        check("its icon", "diskdevice".equals(DeviceThunk.getIcon(id)));
        check("its name", ("Player (" + player + "/)").equals(device.getName()));
        check("its root", (player + "/").equals(DeviceThunk.getRoot(id)));
        check("the song pattern",
              "Music/%artist/%album/%0t - %name.%ext".equals(DeviceThunk.getSongPublishPattern(id)));
        check("the playlist pattern", "Playlist/%name.m3u".equals(DeviceThunk.getPlaylistPublishPattern(id)));
        NativeEngine deviceEngine = DeviceThunk.getEngine(id);
        check("its library", deviceEngine != null && NativeEngine.size(deviceEngine.getID()) == 0);
        check("the same library peer again", DeviceThunk.getEngine(id) == deviceEngine);
        long library = deviceEngine.getID();
        check("the device owns its library", NativeEngine.getOwnedThunk(library) == device);
        check("the main library has no device", NativeEngine.getOwnedThunk(engine) == null);

        // The client holds the engine lock while it changes a library.
        NativeEngine.lock();
        publishing(engine, library, device, songs, player);
        playlists(library, device, player);
        noDisk();
        settings(engine, (Song) songs.get(0), scratch);
        NativeEngine.unlock();

        check("a device whose library is another is no device of the main library",
              Harness.refused(() -> NativeEngine.setOwnedThunk(engine, id)) && NativeEngine.getOwnedThunk(engine) == null);

        DeviceThunk.close(id, false);
        check("closed", !DeviceThunk.isActive(id) && DeviceThunk.getEngine(id) == null);
        // Closed, it belongs to no library.
        NativeEngine.setOwnedThunk(engine, id);
        check("an owned device set by the client", NativeEngine.getOwnedThunk(engine) == device);
        NativeEngine.setOwnedThunk(engine, 0);
        check("and cleared", NativeEngine.getOwnedThunk(engine) == null);
        check("its files stay", exists(devices + "/thunk1.bin") && exists(devices + "/thunk1.qwlib"));
        NativeEngine.closeThunks();
        check("no devices after closing them", NativeEngine.getThunks().isEmpty());
        NativeEngine.loadThunks();
        NativeEngine.scanThunks();
        check("without the disk manager no device is found", NativeEngine.getThunks().isEmpty());

        NativeEngine.enableDiskDevices();
        NativeEngine.loadThunks();
        NativeEngine.scanThunks();
        Vector found = NativeEngine.getThunks();
        check("the device found again", found.size() == 1);
        DeviceThunk again = (DeviceThunk) found.get(0);
        long againId = again.getID();
        check("and opened by the scan", DeviceThunk.isActive(againId));
        check("with its changed pattern", "%artist - %name.%ext".equals(DeviceThunk.getSongPublishPattern(againId)));
        NativeEngine reopened = DeviceThunk.getEngine(againId);
        check("with its library", reopened != null && NativeEngine.size(reopened.getID()) == 4);
        NativeEngine.lock();
        DeviceThunk.refresh(againId);
        NativeEngine.unlock();
        check("a refresh drops the song whose file went", NativeEngine.size(reopened.getID()) == 3);
        DeviceThunk.close(againId, true);
        check("forgotten: its files go", !exists(devices + "/thunk1.bin") && !exists(devices + "/thunk1.qwlib"));
        check("but not the music on it", exists(player + "/Music/Ann/First/01 - Tone A.mp3"));
        NativeEngine.closeThunks();
        NativeEngine.enableDiskDevices();

        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.checkHandedOutInLibraries(log);
        Harness.report();
    }

    private static void publishing(long engine, long library, DeviceThunk device, Vector songs, String player) {
        long id = device.getID();
        for (Object each : songs) {
            Song song = (Song) each;
            check("accepts a song", DeviceThunk.acceptsPublish(id, song.getID()));
            Song copy = DeviceThunk.publish(id, song.getID(), engine);
            check("published", copy != null && copy != song);
            check("published once", DeviceThunk.publish(id, song.getID(), engine) == copy);
        }
        check("three songs on the device", NativeEngine.size(library) == 3);
        check("the main library unchanged", NativeEngine.size(engine) == 3);
        check("laid out by the pattern", new File(player + "/Music/Ann/First/01 - Tone A.mp3").isFile()
                                             && new File(player + "/Music/Bea/Second/02 - Ogg Song.ogg").isFile()
                                             && new File(player + "/Music/Cid/Third/03 - Flac Song.flac").isFile());

        DeviceThunk.setSongPublishPattern(id, "%artist - %name.%ext");
        check("a new song pattern", "%artist - %name.%ext".equals(DeviceThunk.getSongPublishPattern(id)));
        Song flat = DeviceThunk.publish(id, ((Song) songs.get(1)).getID(), engine);
        check("published by the new pattern", flat != null && new File(player + "/Bea - Ogg Song.ogg").isFile());
        check("four songs on the device", NativeEngine.size(library) == 4);
        check("its file may be removed", DeviceThunk.acceptsRemove(id, flat.getID(), true));
        check("removed", DeviceThunk.remove(id, flat.getID(), true) && !exists(player + "/Bea - Ogg Song.ogg"));
        check("the library keeps it until a refresh", NativeEngine.size(library) == 4);
    }

    private static void playlists(long library, DeviceThunk device, String player) {
        long id = device.getID();
        UserPlaylist first = NativeEngine.addDevicePlaylist(library, "  ", id);
        check("an empty name gives Untitled", first != null && "Untitled".equals(first.getName()));
        UserPlaylist second = NativeEngine.addDevicePlaylist(library, "", id);
        check("numbered when taken", second != null && second.getName().startsWith("Untitled")
                                         && !"Untitled".equals(second.getName()));
        UserPlaylist named = NativeEngine.addDevicePlaylist(library, "Road Trip", id);
        check("saved on the device", DeviceThunk.save(id, named.getID()));
        String file = player + "/Playlist/Road Trip.m3u";
        check("by the playlist pattern", new File(file).isFile());
        check("loaded back", DeviceThunk.load(id, named.getID()));
        check("its file may be removed", DeviceThunk.acceptsRemove(id, named.getID(), false));
        check("and is", DeviceThunk.remove(id, named.getID(), false) && !exists(file));
        check("a playlist without a file is not removed", !DeviceThunk.acceptsRemove(id, first.getID(), false));
    }

    // Handle 0 names no device: refused, as a device of another kind has no root or patterns.
    private static void noDisk() {
        check("no root for handle 0", DeviceThunk.getRoot(0) == null);
        check("no manager for handle 0", DeviceThunk.getDeviceManagerID(0) == 0);
        check("no root set for handle 0", Harness.refused(() -> DeviceThunk.setRoot(0, "/nowhere")));
        check("no pattern set for handle 0", Harness.refused(() -> DeviceThunk.setSongPublishPattern(0, "x")));
        check("no pattern for handle 0", DeviceThunk.getSongPublishPattern(0) == null
                                             && DeviceThunk.getPlaylistPublishPattern(0) == null);
    }

    // The disk settings of the main library copy songs beside its cache.
    private static void settings(long engine, Song song, String scratch) {
        DeviceThunk settings = NativeEngine.getDiskThunk(engine);
        check("disk settings of the library", settings != null && DeviceThunk.getDeviceManagerID(settings.getID()) == 1);
        check("the same settings again", NativeEngine.getDiskThunk(engine) == settings);
        long id = settings.getID();
        check("not loaded", DeviceThunk.getEngine(id) == null && !DeviceThunk.isActive(id));
        DeviceThunk.setSongPublishPattern(id, "copies/%artist/%name.%ext");
        Song copy = DeviceThunk.publish(id, song.getID(), engine);
        check("copied beside the cache", copy != null && new File(scratch + "/copies/Ann/Tone A.mp3").isFile());
        check("and added to the library", NativeEngine.size(engine) == 4);
        DeviceThunk.setSongPublishPattern(id, "copies/%{1 +}.%ext");
        check("a pattern that cannot be filled copies nothing", DeviceThunk.publish(id, song.getID(), engine) == null
                                                                    && NativeEngine.size(engine) == 4);
    }
}
