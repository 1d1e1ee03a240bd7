package music.cpp.client;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.Vector;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.Supplier;

/**
 * The natives that change a library or one of its objects, taken from the
 * rows their frames name (scripts/check-native-frames --rows): each called
 * by two threads on one object, and beside a reader of that object, round
 * after round. Every call answers or is refused in its own form; a change
 * under a reader's hold crashes the JVM, or is a use after free under
 * AddressSanitizer. And the faults of the same kind that need a set-up of
 * their own: tag writers deleted while in use, a device refreshed beside
 * its readers, a closed device given another library's objects, the
 * client's vector held across an update, and closeThunks inside the
 * client's bracket. Modes of LifetimeHarness; each prints its rounds.
 */
class ChangingNatives {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static long idOf(Object peer) { return peer instanceof Song ? ((Song) peer).getID() : ((Peer) peer).getID(); }

    private static final Class<?>[] classes = {NativeEngine.class, NativeSong.class, NativeAlbum.class,
                                               NativeArtist.class, NativeGenreInfo.class, UserPlaylist.class,
                                               DeviceThunk.class, TagWriter.class, ServerImplementation.class};

    // The natives' rows, by exported name.
    static Map<String, String> readRows(String file) throws java.io.IOException {
        Map<String, String> rows = new HashMap<>();
        for (String line : Files.readAllLines(Paths.get(file))) {
            String[] parts = line.trim().split(" ");
            if (parts.length == 2) rows.put(parts[0], parts[1]);
        }
        return rows;
    }

    // The JNI mangling of a name or a signature's type.
    private static String mangled(String text) {
        StringBuilder out = new StringBuilder();
        for (char c : text.toCharArray()) {
            if (c == '_') out.append("_1");
            else if (c == ';') out.append("_2");
            else if (c == '[') out.append("_3");
            else if (c == '/' || c == '.') out.append('_');
            else if (Character.isLetterOrDigit(c) && c < 128) out.append(c);
            else out.append(String.format("_0%04x", (int) c));
        }
        return out.toString();
    }

    private static String descriptor(Class<?> type) {
        if (type == long.class) return "J";
        if (type == int.class) return "I";
        if (type == boolean.class) return "Z";
        if (type == byte.class) return "B";
        if (type == double.class) return "D";
        if (type.isArray()) return "[" + descriptor(type.getComponentType());
        return "L" + type.getName() + ";";
    }

    // The exported name of a native: short, or long where it is overloaded.
    static String exportedName(Method method) {
        Class<?> owner = method.getDeclaringClass();
        String base = "Java_" + mangled(owner.getName()) + "_" + mangled(method.getName());
        int overloads = 0;
        for (Method other : owner.getDeclaredMethods())
            if (Modifier.isNative(other.getModifiers()) && other.getName().equals(method.getName())) ++overloads;
        if (overloads < 2) return base;
        StringBuilder signature = new StringBuilder();
        for (Class<?> type : method.getParameterTypes()) signature.append(descriptor(type));
        return base + "__" + mangled(signature.toString());
    }

    // What a changing native changes: the object its first handle names
    // ("library" for one given only the library's handle).
    private static String changedKind(Class<?> owner, Method method) {
        for (Parameter parameter : method.getParameters()) {
            if (parameter.getType() != long.class || parameter.getName().equals("engine")) continue;
            String kind = LifetimeHarness.kindOf(owner, parameter.getName());
            if (kind != null) return kind;
        }
        return "library";
    }

    // A round's library: a copy of the cache, its objects and a device of its own.
    static class Round extends LifetimeHarness.RoundObjects {
        long engine;
        long deviceLibrary;
        String scratch;
        int number;

        Round(RecordingListener listener, String cache, String scratch, int number) throws Exception {
            this.scratch = scratch;
            this.number = number;
            String copy = scratch + "/changing" + number + ".qwlib";
            Files.copy(Paths.get(cache), Paths.get(copy));
            String list = scratch + "/changing" + number + ".m3u";
            Files.write(Paths.get(list), new byte[0]);
            engine = NativeEngine.initEngine(listener, copy);
            songs = NativeEngine.getSongs(engine);
            albums = NativeEngine.getAlbums(engine, null, false);
            artists = NativeEngine.getArtists(engine, null, false);
            genres = NativeEngine.getGenres(engine);
            playlist = NativeEngine.addPlaylist(engine, list);
            UserPlaylist.add(idOf(playlist), idOf(songs.get(0)));
            filter = NativeEngine.addFilter(engine, "changing", 0, new int[0], new int[0], new String[0],
                                            new String[0], true);
            String player = scratch + "/player" + number;
            Files.createDirectories(Paths.get(player));
            DeviceThunk device = NativeEngine.createDiskThunk(player, "Player" + number, false);
            thunk = device.getID();
            deviceLibrary = DeviceThunk.getEngine(thunk).getID();
        }

        // The arguments of one call: this round's objects wherever a parameter names one.
        Object[] argumentsOf(Class<?> owner, Method method) {
            Parameter[] parameters = method.getParameters();
            Object[] arguments = new Object[parameters.length];
            for (int i = 0; i < parameters.length; ++i) {
                Class<?> type = parameters[i].getType();
                String name = parameters[i].getName();
                String kind = type == long.class ? LifetimeHarness.kindOf(owner, name) : null;
                if (name.equals("engine")) arguments[i] = engine;
                else if (kind != null) arguments[i] = handleOf(kind);
                else if (type == Vector.class && name.equals("rows")) arguments[i] = rows();
                else if (type == Vector.class) arguments[i] = new Vector();
                else if (type == Object.class) arguments[i] = new Vector(songs);
                else if (type == String.class && (name.equals("path") || name.equals("file")))
                    // A file of its own: a close does not save over another library's cache.
                    arguments[i] = scratch + "/elsewhere" + number + ".qwlib";
                else if (type == String.class && name.equals("root")) arguments[i] = scratch;
                else if (type == String.class && name.equals("pattern")) arguments[i] = "%a - %t.%ext";
                else if (type == String.class) arguments[i] = "x";
                else if (type == boolean.class) arguments[i] = true;
                else if (type == int.class) arguments[i] = 0;
                else if (type == long.class) arguments[i] = 0L;
                else arguments[i] = null;
            }
            return arguments;
        }

        // A tag fix and a move of the first song's file: it does not exist,
        // so each row fails, after its song was looked at alone.
        Vector rows() {
            Vector rows = new Vector();
            String file = NativeSong.getFile(idOf(songs.get(0)));
            if (file != null) rows.add(new AutoTagsTableRow(file, 1, "Ann", "Anne"));
            return rows;
        }

        // A reader of what the native changes.
        Supplier<Object> readerOf(String kind) {
            long song = handleOf("song");
            long list = handleOf("playlist");
            switch (kind) {
                case "song":
                    return () -> { NativeSong.getField(song, 1); NativeSong.getRating(song); return NativeSong.getName(song); };
                case "playlist":
                case "object":
                    return () -> { UserPlaylist.getName(list); return UserPlaylist.getSongs(list, engine); };
                case "album":
                case "artist":
                case "genre":
                    return () -> {
                        NativeEngine.getGenres(engine);
                        NativeEngine.getAlbums(engine, null, false);
                        return NativeEngine.getArtists(engine, null, false);
                    };
                case "filter":
                    return () -> { NativeEngine.getFilter(engine); return NativeEngine.getFilters(engine); };
                case "thunk":
                    return () -> {
                        DeviceThunk.getRoot(thunk);
                        DeviceThunk.getSongPublishPattern(thunk);
                        NativeEngine.getArtists(deviceLibrary, null, false);
                        return NativeEngine.getSongs(deviceLibrary);
                    };
                default:
                    return () -> {
                        NativeEngine.getFile(engine);
                        NativeEngine.getPlaylists(engine);
                        NativeEngine.getFilters(engine);
                        NativeEngine.getArtists(engine, null, false);
                        return NativeEngine.getSongs(engine);
                    };
            }
        }

        // A native of the sweep may have closed it already.
        void close() {
            try {
                NativeEngine.setDirty(engine, false);
            } catch (IllegalArgumentException closed) {
                return;
            }
            check("a round's library closes", NativeEngine.closeEngine(engine));
        }
    }

    // Calls answer, or are refused as a handle that names nothing (any more).
    private static boolean acceptable(Throwable thrown) {
        return thrown == null || thrown instanceof IllegalArgumentException || thrown instanceof IllegalStateException;
    }

    // Runs each call `calls` times on a thread of its own, all starting together.
    private static boolean together(int calls, List<Supplier<Object>> work) throws Exception {
        CyclicBarrier start = new CyclicBarrier(work.size());
        AtomicBoolean wrong = new AtomicBoolean();
        List<Thread> threads = new ArrayList<>();
        for (Supplier<Object> call : work) {
            Thread thread = new Thread(() -> {
                try {
                    start.await();
                } catch (Exception e) {
                    wrong.set(true);
                    return;
                }
                for (int i = 0; i < calls; ++i) {
                    try {
                        call.get();
                    } catch (Throwable e) {
                        Throwable cause = e instanceof RuntimeException && e.getCause() instanceof InvocationTargetException
                            ? e.getCause().getCause() : e;
                        if (!acceptable(cause)) wrong.set(true);
                    }
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) thread.join();
        return !wrong.get();
    }

    private static Supplier<Object> invoking(Method method, Object[] arguments) {
        return () -> {
            try {
                return method.invoke(null, arguments);
            } catch (InvocationTargetException e) {
                throw new RuntimeException(e);
            } catch (IllegalAccessException e) {
                throw new IllegalStateException(e);
            }
        };
    }

    // Every native whose row changes the library: two writers on one
    // object, then a writer beside a reader of it, `rounds` times, each a
    // library of its own.
    static void sweep(RecordingListener listener, String cache, String rowsFile, String scratch) throws Exception {
        final int rounds = Integer.getInteger("qw.sweepRounds", 5);
        final int piecesCalls = Integer.getInteger("qw.piecesCalls", 30);
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        Map<String, String> rows = readRows(rowsFile);
        check("the rows were read: " + rows.size(), rows.size() >= 200);
        List<Method> changing = new ArrayList<>();
        int named = 0;
        int alone = 0;
        int inPieces = 0;
        for (Class<?> owner : classes)
            for (Method method : owner.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                String row = rows.get(exportedName(method));
                if (row == null) continue;
                ++named;
                if (!Modifier.isStatic(method.getModifiers())) continue;
                // Those that work in pieces change the library too, in short holds alone.
                if (row.equals("changes")) ++alone;
                else if (row.equals("inPieces")) ++inPieces;
                else continue;
                changing.add(method);
            }
        check("every native of the client found its row: " + named, named >= 200);
        check("the natives that change were found: " + alone + " alone, " + inPieces + " in pieces",
              alone >= 35 && inPieces >= 20);
        int number = 0;
        for (Method method : changing) {
            Class<?> owner = method.getDeclaringClass();
            String what = owner.getSimpleName() + "." + method.getName() + " on its " + changedKind(owner, method);
            // The work in pieces reads files or scores the library on every call.
            final int calls = rows.get(exportedName(method)).equals("inPieces") ? piecesCalls : 150;
            boolean answered = true;
            for (int round = 0; round < rounds; ++round) {
                Round library = new Round(listener, cache, scratch, number++);
                Supplier<Object> writer = invoking(method, library.argumentsOf(owner, method));
                Supplier<Object> reader = library.readerOf(changedKind(owner, method));
                List<Supplier<Object>> twoWriters = new ArrayList<>();
                twoWriters.add(writer);
                twoWriters.add(writer);
                answered &= together(calls, twoWriters);
                List<Supplier<Object>> writerAndReader = new ArrayList<>();
                writerAndReader.add(writer);
                writerAndReader.add(reader);
                answered &= together(calls, writerAndReader);
                library.close();
            }
            check(what + ": two writers and a writer beside a reader, " + rounds + " rounds of " + calls + " calls",
                  answered);
            System.out.println("rounds " + rounds + " x " + calls + " calls, no crash: " + what);
        }
        NativeEngine.closeThunks();
    }

    // One thread sets a writer's field and saves it over and over while
    // another deletes it: the delete waits for the native inside the
    // writer, and every later call finds no writer.
    static void writersDeletedUnderUse(RecordingListener listener, String cache, String music) throws Exception {
        final int rounds = 200;
        long engine = NativeEngine.initEngine(listener, cache);
        String file = music + "/shared/a1.mp3";
        AtomicInteger uses = new AtomicInteger();
        int answeredAfter = 0;
        for (int round = 0; round < rounds; ++round) {
            TagWriter writer = NativeEngine.getTagWriter(file, round % 2 == 0);
            check("a writer in round " + round, writer != null);
            if (writer == null) break;
            long id = writer.getID();
            int kind = writer.kind;
            boolean saving = round % 4 == 3;
            AtomicBoolean wrong = new AtomicBoolean();
            AtomicBoolean gone = new AtomicBoolean();
            Thread using = new Thread(() -> {
                while (true) {
                    boolean set = TagWriter.setArtist(id, kind, "Ann " + uses.incrementAndGet());
                    if (saving) TagWriter.saveChanges(id, kind, true);
                    TagWriter.getArtist(id, kind);
                    if (!set) {
                        // Refused only once the delete took it.
                        if (!gone.get()) wrong.set(true);
                        break;
                    }
                }
            });
            using.start();
            while (uses.get() < round + 2 && using.isAlive()) Thread.yield();
            gone.set(true);
            NativeEngine.deleteTagWriter(id, kind);
            using.join();
            check("every use answered or refused once deleted in round " + round, !wrong.get());
            if (TagWriter.getArtist(id, kind) == null && !TagWriter.setArtist(id, kind, "x")) ++answeredAfter;
        }
        check("every deleted writer refused afterwards: " + answeredAfter, answeredAfter == rounds);
        System.out.println("rounds " + rounds + ", no crash: tag writers deleted under use");
        NativeEngine.setDirty(engine, false);
        check("closed", NativeEngine.closeEngine(engine));
    }

    // Copies over what is there: a device folder is filled again between rounds.
    static void copyFolder(Path from, Path to) throws java.io.IOException {
        try (java.util.stream.Stream<Path> walk = Files.walk(from)) {
            for (Path path : (Iterable<Path>) walk::iterator) {
                Path target = to.resolve(from.relativize(path).toString());
                if (Files.isDirectory(path)) Files.createDirectories(target);
                else Files.copy(path, target, java.nio.file.StandardCopyOption.REPLACE_EXISTING);
            }
        }
    }

    static void deleteFolder(Path folder) throws java.io.IOException {
        if (!Files.exists(folder)) return;
        try (java.util.stream.Stream<Path> walk = Files.walk(folder)) {
            List<Path> paths = new ArrayList<>();
            walk.forEach(paths::add);
            for (int i = paths.size() - 1; i >= 0; --i) Files.delete(paths.get(i));
        }
    }

    // A device refreshed while its files are removed and put back, another
    // thread listing its library's artists, albums and songs and asking
    // each song's artist: the refresh frees what is gone under the library
    // held alone.
    static void deviceRefreshBesideReaders(RecordingListener listener, String cache, String music, String scratch)
        throws Exception {
        final int rounds = 100;
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        long engine = NativeEngine.initEngine(listener, cache);
        Path player = Paths.get(scratch, "refreshed");
        Path songs = player.resolve("Music");
        copyFolder(Paths.get(music), songs);
        DeviceThunk device = NativeEngine.createDiskThunk(player.toString(), "Refreshed", false);
        check("a device with songs", device != null);
        long thunk = device.getID();
        long library = DeviceThunk.getEngine(thunk).getID();
        AtomicBoolean stop = new AtomicBoolean();
        AtomicBoolean wrong = new AtomicBoolean();
        AtomicInteger reads = new AtomicInteger();
        Thread reading = new Thread(() -> {
            while (!stop.get()) {
                try {
                    Vector artists = NativeEngine.getArtists(library, null, false);
                    Vector albums = NativeEngine.getAlbums(library, null, false);
                    Vector held = NativeEngine.getSongs(library);
                    if (artists == null || albums == null || held == null) wrong.set(true);
                    else for (Object song : held) NativeSong.getArtist(((Song) song).getID());
                } catch (IllegalArgumentException refused) {
                    // A song freed since the list was made.
                } catch (Throwable e) {
                    wrong.set(true);
                }
                reads.incrementAndGet();
            }
        });
        reading.start();
        int emptied = 0;
        for (int round = 0; round < rounds; ++round) {
            boolean gone = round % 2 == 0;
            if (gone) deleteFolder(songs);
            else copyFolder(Paths.get(music), songs);
            int before = reads.get();
            DeviceThunk.refresh(thunk);
            int size = NativeEngine.size(library);
            if (gone && size == 0) ++emptied;
            check("the refresh follows the files in round " + round + ": " + size, gone ? size == 0 : size == 6);
            while (reads.get() < before + 2 && reading.isAlive()) Thread.yield();
        }
        stop.set(true);
        reading.join();
        check("every read answered beside the refreshes", !wrong.get());
        System.out.println("rounds " + rounds + " (" + emptied + " emptied), no crash: device refresh beside readers");
        NativeEngine.closeThunks();
        NativeEngine.setDirty(engine, false);
        check("closed", NativeEngine.closeEngine(engine));
    }

    // A closed device is given the songs and playlist of an open library
    // whose folder it named: it refuses each, removes no file, and the
    // library still lists them.
    static void closedDeviceRefusesObjects(RecordingListener listener, String cache, String music, String scratch)
        throws Exception {
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        String list = music + "/kept.m3u";
        Files.write(Paths.get(list), (music + "/shared/a1.mp3\n").getBytes("UTF-8"));
        long engine = NativeEngine.initEngine(listener, cache);
        Vector added = NativeEngine.addMusic(engine, music, true);
        check("the library holds the folder's songs", added != null && added.size() == 6);
        UserPlaylist playlist = NativeEngine.addPlaylist(engine, list);
        check("and its playlist", playlist != null);
        DeviceThunk device = NativeEngine.createDiskThunk(music, "Same folder", false);
        check("a device on the same folder", device != null);
        long thunk = device.getID();
        DeviceThunk.close(thunk, false);
        int refused = 0;
        for (Object song : added) {
            long id = idOf(song);
            String file = NativeSong.getFile(id);
            check("a closed device accepts no removal of " + file, !DeviceThunk.acceptsRemove(thunk, id, true));
            check("nor removes it", !DeviceThunk.remove(thunk, id, true));
            check("the file is kept: " + file, Files.exists(Paths.get(file)));
            check("and the library still lists it", NativeSong.getName(id) != null);
            ++refused;
        }
        long list_ = playlist.getID();
        check("the playlist's removal is refused", !DeviceThunk.remove(thunk, list_, false));
        check("nor accepted", !DeviceThunk.acceptsRemove(thunk, list_, false));
        check("the playlist's file is kept", Files.exists(Paths.get(list)));
        check("a closed device loads and saves nothing",
              !DeviceThunk.load(thunk, list_) && !DeviceThunk.save(thunk, list_));
        System.out.println(refused + " songs and a playlist refused by the closed device, every file kept");
        NativeEngine.closeThunks();
        NativeEngine.setDirty(engine, false);
        check("closed", NativeEngine.closeEngine(engine));
    }

    // The client holds its vector's monitor, and then the engine lock, while
    // another thread updates a playlist from that vector: the update reads
    // the vector before it holds the library, so neither waits for the other.
    static void vectorHeldAcrossUpdate(RecordingListener listener, String cache, String scratch) throws Exception {
        final int rounds = 50;
        long engine = NativeEngine.initEngine(listener, cache);
        Vector songs = NativeEngine.getSongs(engine);
        String list = scratch + "/held.m3u";
        Files.write(Paths.get(list), new byte[0]);
        long playlist = NativeEngine.addPlaylist(engine, list).getID();
        int done = 0;
        for (int round = 0; round < rounds; ++round) {
            Vector held = new Vector(songs.subList(0, 1 + round % songs.size()));
            Thread updating = new Thread(() -> UserPlaylist.update(playlist, held));
            AtomicBoolean locked = new AtomicBoolean();
            Thread client = new Thread(() -> {
                synchronized (held) {
                    updating.start();
                    // The update waits for the monitor; in the old order it
                    // held the library meanwhile.
                    while (updating.getState() != Thread.State.BLOCKED && updating.isAlive()) Thread.yield();
                    NativeEngine.lock();
                    locked.set(true);
                    NativeEngine.unlock();
                }
            });
            client.start();
            // A bound for a busy machine: the two wait for each other forever otherwise.
            client.join(120000);
            updating.join(120000);
            boolean ended = !client.isAlive() && !updating.isAlive();
            check("neither waits for the other in round " + round, ended && locked.get());
            if (!ended) {
                Harness.report();
                System.exit(1);
            }
            check("the playlist took the vector in round " + round,
                  UserPlaylist.getSongs(playlist, engine).size() == held.size());
            ++done;
        }
        System.out.println("rounds " + done + ", no hang: a client's vector held across update");
        NativeEngine.setDirty(engine, false);
        check("closed", NativeEngine.closeEngine(engine));
    }

    // The client holds the engine lock and calls closeThunks (and
    // closeEngine) while another thread waits for the lock: both are
    // refused, and the waiting thread gets the lock only once the client
    // lets it go.
    static void closesInsideTheBracket(RecordingListener listener, String cache, String scratch) throws Exception {
        final int rounds = 50;
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        long engine = NativeEngine.initEngine(listener, cache);
        int refused = 0;
        for (int round = 0; round < rounds; ++round) {
            String player = scratch + "/bracket" + round;
            Files.createDirectories(Paths.get(player));
            check("a device in round " + round, NativeEngine.createDiskThunk(player, "Bracket", false) != null);
            AtomicBoolean clientHolds = new AtomicBoolean(true);
            AtomicBoolean inside = new AtomicBoolean();
            AtomicBoolean started = new AtomicBoolean();
            NativeEngine.lock();
            Thread waiting = new Thread(() -> {
                started.set(true);
                NativeEngine.lock();
                if (clientHolds.get()) inside.set(true);
                NativeEngine.unlock();
            });
            waiting.start();
            while (!started.get()) Thread.yield();
            boolean thunksRefused = false;
            try {
                NativeEngine.closeThunks();
            } catch (IllegalStateException expected) {
                thunksRefused = true;
            }
            boolean engineRefused = !NativeEngine.closeEngine(engine);
            boolean kept = NativeEngine.getThunks().size() > 0;
            clientHolds.set(false);
            NativeEngine.unlock();
            waiting.join();
            check("closeThunks refused inside the bracket in round " + round, thunksRefused);
            check("closeEngine refused inside the bracket in round " + round, engineRefused);
            check("the devices stay in round " + round, kept);
            check("no other thread got the lock inside the bracket in round " + round, !inside.get());
            NativeEngine.closeThunks();
            NativeEngine.enableDiskDevices();
            if (thunksRefused && engineRefused && !inside.get()) ++refused;
        }
        System.out.println("rounds " + rounds + " (" + refused + " held whole): closes inside the client's bracket");
        check("the library answers after", NativeEngine.size(engine) == 6);
        check("closed once the bracket ended", NativeEngine.closeEngine(engine));
    }
}
