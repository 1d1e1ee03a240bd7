package music.cpp.client;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The objects of one library given where another's are expected: every
 * native that takes a library and an object, or two objects, refuses an
 * object of another open library, and one of a closed library, in its own
 * failure form and says so in the log. And a playlist the client deleted
 * keeps to its library: it never hands out a song the library freed, and
 * names nothing once its library is closed. Modes of LifetimeHarness.
 */
class CrossLibraries {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static final String otherLibrary = "the handle names an object of another library";
    private static final String noObject = "the handle names no live object";
    private static final String otherClass = "a peer of another class";

    private static int linesSaying(String scratch, String text) throws java.io.IOException {
        String log = Harness.logOf(scratch);
        int count = 0;
        for (int at = log.indexOf(text); at >= 0; at = log.indexOf(text, at + 1)) ++count;
        return count;
    }

    private static long idOf(Object peer) { return peer instanceof Song ? ((Song) peer).getID() : ((Peer) peer).getID(); }

    // One library's objects, as the natives are given them: handles and peers.
    private static class Objects {
        Vector songs, albums, artists, genres;
        Object playlist, filter;

        Objects(long engine, String list) {
            songs = NativeEngine.getSongs(engine);
            albums = NativeEngine.getAlbums(engine, null, false);
            artists = NativeEngine.getArtists(engine, null, false);
            genres = NativeEngine.getGenres(engine);
            playlist = NativeEngine.addPlaylist(engine, list);
            filter = NativeEngine.addFilter(engine, "own", 0, new int[0], new int[0], new String[0], new String[0], true);
        }

        long handleOf(String kind) {
            switch (kind) {
                case "song": return idOf(songs.get(0));
                case "album": return idOf(albums.get(0));
                case "artist": return idOf(artists.get(0));
                case "genre": return idOf(genres.get(0));
                // A device's object: a playlist, as isSong is false.
                case "object":
                case "playlist": return idOf(playlist);
                case "filter": return idOf(filter);
                default: return -1;
            }
        }

        // The peers a parameter of that type and name takes.
        Object peersFor(Method method, Parameter parameter) {
            Class<?> type = parameter.getType();
            String name = parameter.getName();
            if (type == Object[].class && name.equals("genres")) return genres.toArray();
            if (type == Object[].class && name.equals("artists")) return artists.toArray();
            if (type == Object[].class) return songs.toArray();
            if (type == Vector.class) return new Vector(songs);
            if (type == Album.class) return albums.get(0);
            if (type == Artist.class) return artists.get(0);
            if (method.getName().equals("checkAlbum")) return albums.get(0);
            if (method.getName().equals("checkArtist")) return artists.get(0);
            if (name.equals("songs")) return new Vector(songs);
            return songs.get(0);
        }

        boolean holds(Object peer) {
            return songs.contains(peer) || albums.contains(peer) || artists.contains(peer) || genres.contains(peer);
        }
    }

    private static final List<String> objectKinds = Arrays.asList("song", "album", "artist", "genre", "playlist",
                                                                  "filter", "object");
    private static final List<String> peerNames = Arrays.asList("song", "songs", "album", "artist", "positives",
                                                                "negatives", "exclusions");

    // The kind of object a long parameter names; null for other parameters.
    private static String kindOf(Class<?> owner, String parameter) {
        String kind = LifetimeHarness.kindOf(owner, parameter);
        return objectKinds.contains(kind) ? kind : null;
    }

    private static boolean takesPeers(Parameter parameter) {
        Class<?> type = parameter.getType();
        if (type == Object[].class || type == Album.class || type == Artist.class) return true;
        return (type == Vector.class || type == Object.class) && peerNames.contains(parameter.getName());
    }

    private static boolean takesPeersAnywhere(Parameter[] parameters) {
        for (Parameter parameter : parameters) if (takesPeers(parameter)) return true;
        return false;
    }

    // The call's result, or the exception it threw.
    private static Object call(Method method, Object[] arguments) throws Exception {
        try {
            return method.invoke(null, arguments);
        } catch (InvocationTargetException e) {
            return e.getCause();
        }
    }

    // A device copies a song of any library, and the song filter and device of a
    // library's own settings belong to none: these take no object of a library.
    private static boolean sweeps(Method method) {
        String name = method.getName();
        return !name.equals("publish") && !name.equals("acceptsPublish");
    }

    // Every native that takes a library and an object of it, or two objects,
    // given in each object's place the same kind of object of another open
    // library, and of a closed one; the other places hold the first library's.
    // Handles are refused in the native's own failure form; peers of another
    // library are left out, none of them in what the native answers; each
    // refusal is said in the log. Neither library changes.
    static void sweep(RecordingListener listener, String cache, String second, String scratch) throws Exception {
        final int rounds = 5;
        String list = scratch + "/cross.m3u";
        Files.write(Paths.get(list), (scratch + "/music/shared/a1.mp3\n" + scratch + "/music/ann/a2.mp3\n").getBytes("UTF-8"));
        for (int round = 0; round < rounds; ++round) {
            // Copies: a close saves what the round added.
            String[] copies = new String[3];
            for (int i = 0; i < 3; ++i) {
                copies[i] = scratch + "/cross" + round + "-" + i + ".qwlib";
                Files.copy(Paths.get(i == 0 ? cache : second), Paths.get(copies[i]));
            }
            sweepOnce(listener, copies, list, scratch, round);
        }
        NativeEngine.closeThunks();
    }

    private static void sweepOnce(RecordingListener listener, String[] copies, String list, String scratch, int round)
        throws Exception {
        long engine = NativeEngine.initEngine(listener, copies[0]);
        // Made once a library is open, as the client makes its devices; the same device every round.
        long thunk = NativeEngine.createDiskThunk(scratch + "/player", "Player", false).getID();
        Objects own = new Objects(engine, list);
        long other = NativeEngine.initEngine(listener, copies[1]);
        Objects foreign = new Objects(other, list);
        long closing = NativeEngine.initEngine(listener, copies[2]);
        Objects closed = new Objects(closing, list);
        NativeEngine.setDirty(closing, false);
        check("the third library closed in round " + round, NativeEngine.closeEngine(closing));

        Class<?>[] classes = {NativeEngine.class, NativeSong.class, NativeAlbum.class, NativeArtist.class,
                              NativeGenreInfo.class, UserPlaylist.class, DeviceThunk.class};
        int handles = 0, peers = 0;
        for (Class<?> owner : classes) {
            for (Method method : owner.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                Parameter[] parameters = method.getParameters();
                boolean withLibrary = false;
                int objects = 0;
                for (Parameter parameter : parameters) {
                    if (parameter.getType() == long.class && parameter.getName().equals("engine")) withLibrary = true;
                    else if (parameter.getType() == long.class && kindOf(owner, parameter.getName()) != null) ++objects;
                    else if (parameter.getType() == long.class && parameter.getName().equals("thunk")) withLibrary = true;
                    else if (takesPeers(parameter)) ++objects;
                }
                if (objects == 0 || (!withLibrary && objects < 2)) continue;
                // A playlist given another library's songs as peers leaves them out as it does freed ones.
                boolean peersFollow = !withLibrary && takesPeersAnywhere(parameters);
                String name = owner.getSimpleName() + "." + method.getName() + Arrays.toString(method.getParameterTypes());
                for (int at = 0; at < parameters.length; ++at) {
                    Parameter parameter = parameters[at];
                    boolean handle = parameter.getType() == long.class && kindOf(owner, parameter.getName()) != null;
                    if (!handle && !takesPeers(parameter)) continue;
                    if (!sweeps(method)) continue;
                    Object[] arguments = argumentsOf(owner, method, engine, thunk, own);
                    String what = name + " " + parameter.getName();
                    if (handle) {
                        ++handles;
                        String kind = kindOf(owner, parameter.getName());
                        Object[][] cases = {{foreign.handleOf(kind), otherLibrary, "another library's"},
                                            {closed.handleOf(kind), noObject, "a closed library's"}};
                        for (Object[] wrong : cases) {
                            arguments[at] = wrong[0];
                            int before = linesSaying(scratch, (String) wrong[1]);
                            Object result = call(method, arguments);
                            String given = what + " given " + wrong[2] + " object";
                            if (peersFollow && wrong[1] == otherLibrary)
                                check(given + " answers, the first library's peers left out: " + result,
                                      !(result instanceof Throwable) && linesSaying(scratch, otherLibrary) > before);
                            else if (method.getReturnType() == void.class)
                                check(given + " throws IllegalArgumentException: " + result,
                                      result instanceof IllegalArgumentException);
                            else
                                check(given + " answers its failure result, not " + result,
                                      java.util.Objects.equals(result, LifetimeHarness.failureOf(method)));
                            if (!(peersFollow && wrong[1] == otherLibrary))
                                check(given + " is refused in the log",
                                      linesSaying(scratch, (String) wrong[1]) == before + 1);
                        }
                    } else {
                        ++peers;
                        arguments[at] = foreign.peersFor(method, parameter);
                        int before = linesSaying(scratch, otherLibrary);
                        Object result = call(method, arguments);
                        String given = what + " given another library's peers";
                        check(given + " answers: " + result, !(result instanceof Throwable));
                        boolean leftOut = true;
                        if (result instanceof Vector)
                            for (Object element : (Vector) result) if (foreign.holds(element)) leftOut = false;
                        check(given + " leaves them out of its answer", leftOut);
                        check(given + " says so in the log", linesSaying(scratch, otherLibrary) > before);
                    }
                }
            }
        }
        check("the natives taking a library's handles were swept: " + handles, handles >= 25);
        check("the natives taking peers were swept: " + peers, peers >= 15);
        // No song was moved to an album made in another library, nor any object listed there.
        for (long library : new long[] {engine, other})
            check("library " + library + " is whole in round " + round,
                  NativeEngine.size(library) == 6 && NativeEngine.getPlaylists(library).size() == 1
                  && NativeEngine.getAlbums(library, null, false).size() == own.albums.size()
                  && NativeEngine.getArtists(library, null, false).size() == own.artists.size());
        // Its update given only the other library's songs left them all out.
        Vector listed = UserPlaylist.getSongs(idOf(own.playlist), engine);
        boolean onlyOwn = listed != null;
        if (listed != null) for (Object song : listed) if (!own.songs.contains(song)) onlyOwn = false;
        check("the playlist holds its own library's songs only: " + listed, onlyOwn);
        check("the current filter is the library's own", NativeEngine.getFilter(engine) == null
                                                         || NativeEngine.getFilter(engine) == own.filter);

        peersOfAnotherClass(engine, own, scratch);
        devicesOfAnotherLibrary(engine, other, thunk, scratch, round);

        NativeEngine.setDirty(other, false);
        check("the other closed", NativeEngine.closeEngine(other));
        check("its playlist names nothing once closed", UserPlaylist.getName(idOf(foreign.playlist)) == null);
        check("nor its filter", NativeEngine.getFilter(engine) == null || NativeEngine.getFilter(engine) == own.filter);
        check("the first still answers", NativeEngine.size(engine) == 6);
        NativeEngine.setDirty(engine, false);
        check("closed at the end", NativeEngine.closeEngine(engine));
    }

    // A peer of one kind where another is expected: refused, never called
    // through another class's method (which stops the JVM).
    private static void peersOfAnotherClass(long engine, Objects own, String scratch) throws Exception {
        Object song = own.songs.get(0);
        Object album = own.albums.get(0);
        Object artist = own.artists.get(0);
        Object[][] cases = {
            {"checkAlbum given a song", (Runnable) () -> check("checkAlbum answers true", NativeEngine.checkAlbum(engine, song))},
            {"checkArtist given an album",
             (Runnable) () -> check("checkArtist answers true", NativeEngine.checkArtist(engine, album))},
            {"checkSong given an artist", (Runnable) () -> check("checkSong answers true", NativeEngine.checkSong(engine, artist))},
            {"a mix seeded by an album",
             (Runnable) () -> check("the mix answers null", NativeEngine.getPlaylist(engine, new Object[] {album}, 20, 0, 3, 0, 0, 0) == null)},
            {"albums of a song as artist",
             (Runnable) () -> check("no album answered", NativeEngine.getAlbums(engine, new Object[] {song}, false).isEmpty())},
        };
        for (Object[] wrong : cases) {
            int before = linesSaying(scratch, otherClass);
            ((Runnable) wrong[1]).run();
            check(wrong[0] + " is refused in the log", linesSaying(scratch, otherClass) > before);
        }
    }

    // The natives that tie a device to a library, given a device of another:
    // the other open library's disk settings, and a device whose library is
    // its own. Each refused in its own failure form, said in the log; the
    // library keeps no such device nor a playlist made for it. The device's
    // own library takes it.
    private static void devicesOfAnotherLibrary(long engine, long other, long thunk, String scratch, int round)
        throws Exception {
        long settings = NativeEngine.getDiskThunk(other).getID();
        int playlists = NativeEngine.getPlaylists(engine).size();
        for (long device : new long[] {settings, thunk}) {
            Object[][] cases = {
                {"setOwnedThunk", (java.util.concurrent.Callable<Object>) () -> {
                    NativeEngine.setOwnedThunk(engine, device);
                    return "accepted";
                }, IllegalArgumentException.class},
                {"addDevicePlaylist",
                 (java.util.concurrent.Callable<Object>) () -> NativeEngine.addDevicePlaylist(engine, "Trip", device), null},
            };
            for (Object[] wrong : cases) {
                String given = wrong[0] + " given device " + device + " of another library in round " + round;
                int before = linesSaying(scratch, otherLibrary);
                Object result;
                try {
                    result = ((java.util.concurrent.Callable<Object>) wrong[1]).call();
                } catch (RuntimeException e) {
                    result = e.getClass();
                }
                check(given + " is refused, not " + result, java.util.Objects.equals(result, wrong[2]));
                check(given + " is refused in the log", linesSaying(scratch, otherLibrary) == before + 1);
            }
        }
        check("no device was tied to the library in round " + round, NativeEngine.getOwnedThunk(engine) == null);
        check("nor a playlist added in round " + round, NativeEngine.getPlaylists(engine).size() == playlists);
        long own = DeviceThunk.getEngine(thunk).getID();
        NativeEngine.setOwnedThunk(own, thunk);
        check("the device's own library takes it in round " + round,
              NativeEngine.getOwnedThunk(own) != null && NativeEngine.getOwnedThunk(own).getID() == thunk);
        UserPlaylist trip = NativeEngine.addDevicePlaylist(own, "Trip", thunk);
        check("and a playlist for it in round " + round, trip != null);
        NativeEngine.deletePlaylist(own, trip.getID());
    }

    private static Object[] argumentsOf(Class<?> owner, Method method, long engine, long thunk, Objects objects) {
        Parameter[] parameters = method.getParameters();
        Object[] arguments = new Object[parameters.length];
        for (int i = 0; i < parameters.length; ++i) {
            Class<?> type = parameters[i].getType();
            String name = parameters[i].getName();
            if (name.equals("engine")) arguments[i] = engine;
            else if (name.equals("thunk")) arguments[i] = thunk;
            else if (type == long.class && kindOf(owner, name) != null) arguments[i] = objects.handleOf(kindOf(owner, name));
            else if (takesPeers(parameters[i])) arguments[i] = objects.peersFor(method, parameters[i]);
            else if (type == String.class) arguments[i] = "%a - %t";
            else if (type == long.class) arguments[i] = 0L;
            else if (type == int.class && name.equals("style")) arguments[i] = 20;
            else if (type == int.class && name.equals("size")) arguments[i] = 3;
            else if (type == int.class) arguments[i] = 0;
            else if (type == boolean.class) arguments[i] = false;
            else arguments[i] = null;
        }
        return arguments;
    }

    // A playlist the client deleted, asked for its songs while and after the
    // client deletes them, round after round: it never hands out a freed
    // song, and once its library is closed it names nothing, in that
    // library or another.
    static void deletedPlaylists(RecordingListener listener, String cache, String second, String scratch)
        throws Exception {
        final int rounds = 40;
        String[] files = {"/shared/a1.mp3", "/shared/b1.mp3", "/ann/a2.mp3", "/ann/a3.mp3", "/bob/b2.mp3"};
        StringBuilder text = new StringBuilder();
        for (String file : files) text.append(scratch).append("/music").append(file).append('\n');
        String list = scratch + "/deleted.m3u";
        Files.write(Paths.get(list), text.toString().getBytes("UTF-8"));
        long other = NativeEngine.initEngine(listener, second);
        for (int round = 0; round < rounds; ++round) {
            String copy = scratch + "/deleted" + round + ".qwlib";
            Files.copy(Paths.get(cache), Paths.get(copy));
            long engine = NativeEngine.initEngine(listener, copy);
            long playlist = idOf(NativeEngine.addPlaylist(engine, list));
            Vector songs = UserPlaylist.getSongs(playlist, engine);
            check("the playlist lists its five songs in round " + round, songs != null && songs.size() == files.length);
            NativeEngine.deletePlaylist(engine, playlist);
            check("the deleted playlist leaves the list in round " + round, NativeEngine.getPlaylists(engine).isEmpty());
            AtomicBoolean stop = new AtomicBoolean();
            AtomicBoolean wrong = new AtomicBoolean();
            AtomicInteger asked = new AtomicInteger();
            Thread reader = new Thread(() -> {
                while (!stop.get()) {
                    Vector listed = UserPlaylist.getSongs(playlist, engine);
                    if (listed == null || listed.size() > files.length) wrong.set(true);
                    else for (Object song : listed) NativeSong.getName(idOf(song));
                    asked.incrementAndGet();
                }
            });
            reader.start();
            while (asked.get() < 1) Thread.yield();
            for (Object song : songs) check("deleted in round " + round, NativeEngine.delete(engine, idOf(song), true));
            int after = asked.get();
            while (asked.get() < after + 2) Thread.yield();
            stop.set(true);
            reader.join();
            check("every ask answered in round " + round, !wrong.get());
            Vector left = UserPlaylist.getSongs(playlist, engine);
            check("no freed song handed out in round " + round + ": " + left, left != null && left.isEmpty());
            check("the deleted playlist still answers in round " + round, UserPlaylist.getName(playlist) != null);
            check("another library is refused it in round " + round, UserPlaylist.getSongs(playlist, other) == null);
            NativeEngine.setDirty(engine, false);
            check("closed in round " + round, NativeEngine.closeEngine(engine));
            check("its name refused once closed in round " + round, UserPlaylist.getName(playlist) == null);
            check("its songs refused once closed in round " + round, UserPlaylist.getSongs(playlist, other) == null);
        }
        check("the other library is whole", NativeEngine.size(other) == 6);
        check("the other closed", NativeEngine.closeEngine(other));
    }
}
