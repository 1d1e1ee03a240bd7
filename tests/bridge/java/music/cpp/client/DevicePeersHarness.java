package music.cpp.client;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;

/**
 * Publishes songs to a folder device, lets go of every peer of the device's
 * library, and checks that the virtual machine can collect them once the
 * device is closed, and the device's own peer once the devices are ended.
 * Prints "N passed, N failed". Arguments: library path, cache file, scratch
 * folder (holding music/ and player/), devices folder.
 */
public class DevicePeersHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static RecordingListener listener = new RecordingListener();

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String scratch = args[2];
        Harness.useScratch(scratch);
        NativeEngine.setOption("devicesFolder", args[3]);
        long engine = NativeEngine.initEngine(listener, args[1]);
        NativeEngine.lock();
        Vector songs = NativeEngine.addMusic(engine, scratch + "/music", false);
        NativeEngine.unlock();
        check("songs to publish", Harness.allSongs(songs) && songs.size() == 2);

        long device = NativeEngine.createDiskThunk(scratch + "/player", "Player", false).getID();
        List<WeakReference<Object>> peers = publish(device, songs, engine);
        check("peers of the copies, their groups and the library", peers.size() == 9);
        check("held while the device is open", !collected(peers));
        DeviceThunk.close(device, false);
        check("collected once the device is closed", collected(peers));

        // Opened again by a scan: its library's peers go when the devices end.
        NativeEngine.scanThunks();
        WeakReference<Object> devicePeer = new WeakReference<Object>(NativeEngine.getThunks().get(0));
        List<WeakReference<Object>> reopened = publish(((DeviceThunk) devicePeer.get()).getID(), songs, engine);
        check("the same songs again", reopened.size() == 9);
        NativeEngine.closeThunks();
        check("collected once the devices are ended", collected(reopened));
        check("and the device's own peer", collected(List.of(devicePeer)));
        NativeEngine.enableDiskDevices();

        String log = Harness.logOf(scratch);
        check("no peer was left behind: " + log, !log.contains("Invalid delete"));
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.checkHandedOutInLibraries(log);
        Harness.report();
    }

    // Weak references to the peers of each song's copy, of its album, artist
    // and genre, and of the device's library; no strong one stays.
    private static List<WeakReference<Object>> publish(long device, Vector songs, long engine) {
        List<WeakReference<Object>> peers = new ArrayList<>();
        NativeEngine.lock();
        for (Object song : songs) {
            Song copy = DeviceThunk.publish(device, ((Song) song).getID(), engine);
            if (copy == null) continue;
            long id = copy.getID();
            peers.add(new WeakReference<Object>(copy));
            peers.add(new WeakReference<Object>(NativeSong.getAlbum(id)));
            peers.add(new WeakReference<Object>(NativeSong.getArtist(id)));
            peers.add(new WeakReference<Object>(NativeSong.getGenre(id)));
        }
        NativeEngine.unlock();
        peers.add(new WeakReference<Object>(DeviceThunk.getEngine(device)));
        peers.removeIf(peer -> peer.get() == null);
        // The listener keeps what it was told; those are strong references too.
        synchronized (listener.calls) {
            listener.calls.clear();
        }
        return peers;
    }

    private static boolean collected(List<WeakReference<Object>> peers) throws InterruptedException {
        for (int round = 0; round < 20; ++round) {
            System.gc();
            boolean all = true;
            for (WeakReference<Object> peer : peers) all &= peer.get() == null;
            if (all) return true;
            Thread.sleep(25);
        }
        return false;
    }
}
