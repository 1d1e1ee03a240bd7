package music.cpp.client;

import java.io.File;
import java.io.RandomAccessFile;
import java.util.Vector;

/**
 * A folder device opened again and again, closed, published to while closed,
 * and a publish's leftover of a killed process. Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder (holding music/ and
 * player/), devices folder.
 */
public class DeviceReopenHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    // The id of a process that has ended.
    private static long endedProcess() throws Exception {
        Process process = new ProcessBuilder("true").start();
        process.waitFor();
        return process.pid();
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String scratch = args[2];
        String player = scratch + "/player";
        Harness.useScratch(scratch);
        NativeEngine.setOption("devicesFolder", args[3]);
        long engine = NativeEngine.initEngine(new RecordingListener(), args[1]);
        NativeEngine.lock();
        Vector songs = NativeEngine.addMusic(engine, scratch + "/music", false);
        NativeEngine.unlock();
        check("two songs", Harness.allSongs(songs) && songs.size() == 2);
        Song first = NativeEngine.getSong(engine, scratch + "/music/a.mp3");
        Song second = NativeEngine.getSong(engine, scratch + "/music/b.ogg");

        DeviceThunk device = NativeEngine.createDiskThunk(player, "Player", false);
        check("a device for the folder", device != null);
        long id = device.getID();
        check("opened again, under another spelling, it is the same device",
              NativeEngine.createDiskThunk(player + "/", "Player", false) == device
                  && NativeEngine.createDiskThunk(scratch + "/./player", "Player", true) == device);
        check("listed once", NativeEngine.getThunks().size() == 1);

        // What a publish killed midway leaves in the folder: its temporary
        // copy, 482 KB. This run's first publish there removes it.
        String folder = player + "/Music/Ann/First";
        new File(folder).mkdirs();
        String leftover = folder + "/.qw-" + endedProcess() + "-k1LLd.tmp";
        try (RandomAccessFile file = new RandomAccessFile(leftover, "rw")) {
            file.setLength(482 * 1024);
        }
        String othersFile = folder + "/.qw-notes.tmp";
        try (RandomAccessFile file = new RandomAccessFile(othersFile, "rw")) {
            file.setLength(10);
        }
        NativeEngine.lock();
        Song copy = DeviceThunk.publish(id, first.getID(), engine);
        NativeEngine.unlock();
        check("published", copy != null);
        String copyPath = folder + "/01 - Tone A.mp3";
        check("the copy", new File(copyPath).isFile());
        check("the killed publish's leftover is gone", !new File(leftover).exists());
        check("a file of another name stays", new File(othersFile).isFile());
        NativeEngine.lock();
        Song again = DeviceThunk.publish(id, first.getID(), engine);
        NativeEngine.unlock();
        check("published again: the same copy", again == copy);

        DeviceThunk.close(id, false);
        check("closed", !DeviceThunk.isActive(id) && DeviceThunk.getEngine(id) == null);
        NativeEngine.lock();
        Song refused = DeviceThunk.publish(id, second.getID(), engine);
        NativeEngine.unlock();
        check("a closed device takes nothing", refused == null);
        check("nothing came into the main library", NativeEngine.size(engine) == 2);
        check("nor beside its cache", !new File(scratch + "/Music").exists());
        check("nor onto the device", !new File(player + "/Music/Bea").exists());
        UserPlaylist playlist = NativeEngine.addDevicePlaylist(engine, "Trip", 0);
        check("a closed device loads no playlist", !DeviceThunk.load(id, playlist.getID()));
        check("still listed once", NativeEngine.getThunks().size() == 1);

        DeviceThunk reopened = NativeEngine.createDiskThunk(player, "Player", true);
        check("reopened: the same device", reopened == device);
        check("open", DeviceThunk.isActive(id));
        NativeEngine library = DeviceThunk.getEngine(id);
        check("with its library", library != null && NativeEngine.size(library.getID()) == 1);
        check("listed once after reopening", NativeEngine.getThunks().size() == 1);
        NativeEngine.lock();
        Song late = DeviceThunk.publish(id, second.getID(), engine);
        NativeEngine.unlock();
        check("and it takes songs again", late != null && NativeEngine.size(library.getID()) == 2);

        DeviceThunk.close(id, true);
        check("forgotten, it has no library to open", NativeEngine.createDiskThunk(player, "Player", true) == null);
        DeviceThunk fresh = NativeEngine.createDiskThunk(player, "Player", false);
        check("opened anew: still the one device", fresh == device && NativeEngine.getThunks().size() == 1
                                                        && DeviceThunk.isActive(id));
        NativeEngine.closeThunks();
        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.checkHandedOutInLibraries(log);
        Harness.report();
    }
}
