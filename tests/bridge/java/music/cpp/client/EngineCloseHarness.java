package music.cpp.client;

import java.io.File;
import java.util.Vector;

/**
 * Opens the library again and again and closes it each time, with peers
 * made for its songs and a change to save; a close is refused for a handle
 * the bridge did not give (or gave and closed) and while the embedded HTTP
 * listener serves the library. Prints "N passed, N failed".
 * Arguments: library path, cache file, scratch folder, number of songs.
 */
public class EngineCloseHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String cache = args[1];
        String scratch = args[2];
        int count = Integer.parseInt(args[3]);
        Harness.useScratch(scratch);
        RecordingListener listener = new RecordingListener();
        for (int round = 0; round < 20; ++round) {
            long engine = NativeEngine.initEngine(listener, cache);
            check("opened " + round, engine != 0);
            Vector songs = NativeEngine.getSongs(engine);
            check("its songs " + round, songs != null && songs.size() == count);
            check("its artists " + round, NativeEngine.getArtists(engine, null, false).size() > 0);
            long before = new File(cache).lastModified();
            NativeEngine.setDirty(engine, false);
            Thread.sleep(round == 0 ? 1100 : 0);  // a later modification time for the save
            check("closed " + round, NativeEngine.closeEngine(engine));
            if (round == 0) check("its change saved", new File(cache).lastModified() > before);
            check("closed once " + round, !NativeEngine.closeEngine(engine));
        }
        check("a handle never given", !NativeEngine.closeEngine(12345));
        check("no handle", !NativeEngine.closeEngine(0));

        // Served over HTTP: kept until the listener stops.
        long served = NativeEngine.initEngine(listener, cache);
        Thread server = new Thread(() -> NativeEngine.startQWServer(served, 0));
        server.start();
        for (int i = 0; i < 500 && !NativeEngine.isQWServerRunning(); ++i) Thread.sleep(20);
        check("the listener runs", NativeEngine.isQWServerRunning());
        check("refused while served", !NativeEngine.closeEngine(served));
        check("still whole", NativeEngine.getSongs(served).size() == count);
        NativeEngine.stopQWServer();
        server.join();
        check("closed once the listener stopped", NativeEngine.closeEngine(served));

        String log = Harness.logOf(scratch);
        check("nothing was trapped: " + log, !log.contains("Trapped exception"));
        Harness.report();
    }
}
