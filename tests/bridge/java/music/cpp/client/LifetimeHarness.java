package music.cpp.client;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;
import java.util.List;
import java.util.Vector;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A library's handle from its open to its close, with other client threads
 * at work on it: a close waits for the calls inside the library and refuses
 * every later one, each in its native's own failure form; closing one
 * library leaves another alone. Prints "N passed, N failed".
 * Arguments: library path, mode, cache file, second cache file, scratch folder.
 */
public class LifetimeHarness {
    private static void check(String what, boolean ok) { Harness.check(what, ok); }

    private static final String refusal = "the handle names no open library";
    private static String scratch;

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String mode = args[1];
        String cache = args[2];
        String second = args[3];
        scratch = args[4];
        Harness.useScratch(scratch);
        RecordingListener listener = new RecordingListener();
        if (mode.equals("close-under-load")) closeUnderLoad(listener, cache);
        else if (mode.equals("closed-handles")) closedHandles(listener, cache);
        else if (mode.equals("two-libraries")) twoLibraries(listener, cache, second);
        else if (mode.equals("open-under-mixes")) openUnderMixes(listener, cache, second);
        else if (mode.equals("mix-numbers")) mixNumbers(listener, cache);
        else if (mode.equals("exclusions-under-mixes")) exclusionsUnderMixes(listener, cache, second);
        else if (mode.equals("object-handles")) objectHandles(listener, cache, second);
        else if (mode.equals("mixes-under-removals")) mixesUnderRemovals(listener, cache);
        else if (mode.equals("objects-under-removals")) objectsUnderRemovals(listener, cache, second);
        else if (mode.equals("cross-libraries")) CrossLibraries.sweep(listener, cache, second, scratch);
        else if (mode.equals("deleted-playlists")) CrossLibraries.deletedPlaylists(listener, cache, second, scratch);
        else if (mode.equals("readers-under-deletes")) readersUnderDeletes(listener, cache, Integer.parseInt(second));
        else if (mode.equals("refresh-under-adds")) refreshUnderAdds(listener, cache, second);
        else if (mode.equals("publish-under-close")) publishUnderClose(listener, cache, second);
        else if (mode.equals("changing-natives")) ChangingNatives.sweep(listener, cache, second, scratch);
        else if (mode.equals("writers-deleted-under-use")) ChangingNatives.writersDeletedUnderUse(listener, cache, second);
        else if (mode.equals("device-refresh-beside-readers"))
            ChangingNatives.deviceRefreshBesideReaders(listener, cache, second, scratch);
        else if (mode.equals("closed-device-refuses-objects"))
            ChangingNatives.closedDeviceRefusesObjects(listener, cache, second, scratch);
        else if (mode.equals("vector-held-across-update")) ChangingNatives.vectorHeldAcrossUpdate(listener, cache, scratch);
        else if (mode.equals("closes-inside-the-bracket")) ChangingNatives.closesInsideTheBracket(listener, cache, scratch);
        else if (mode.equals("java-outside-holds"))
            JavaOutsideHolds.sweep(listener, cache, second, scratch + "/music", scratch);
        String log = Harness.logOf(scratch);
        check("nothing was trapped", !log.contains("Trapped exception"));
        Harness.checkHandedOutInLibraries(log);
        Harness.report();
    }

    private static Object[] seedOf(long engine) { return new Object[] {NativeEngine.getSongs(engine).get(0)}; }

    // Each thread calls until the library refuses it, and is then refused
    // for good: every call either answered or refused, nothing else.
    private static void closeUnderLoad(RecordingListener listener, String cache) throws Exception {
        final int rounds = 100;
        int filtersSaved = -1;
        for (int round = 0; round < rounds; ++round) {
            long engine = NativeEngine.initEngine(listener, cache);
            int filters = NativeEngine.getFilters(engine).size();
            // What the threads added before the last close was saved by it.
            if (filtersSaved >= 0) check("round " + round + " finds every filter added before", filters == filtersSaved);
            Object[] seed = seedOf(engine);
            AtomicInteger added = new AtomicInteger();
            AtomicInteger mixes = new AtomicInteger();
            AtomicBoolean wrong = new AtomicBoolean();
            Runnable mixing = () -> {
                while (true) {
                    Vector mix = NativeEngine.getPlaylist(engine, seed, 20, 0, 3, 0, 0, 0);
                    if (mix == null) break;
                    if (mix.isEmpty()) wrong.set(true);
                    mixes.incrementAndGet();
                }
                // Refused from here on.
                if (NativeEngine.getPlaylist(engine, seed, 20, 0, 3, 0, 0, 0) != null) wrong.set(true);
            };
            Runnable adding = () -> {
                while (true) {
                    // A few additions, then lighter calls: every save writes them all.
                    // Changed under the engine lock, as the client changes a library.
                    NativeEngine.lock();
                    Object made = added.get() < 10
                        ? NativeEngine.addFilter(engine, "f" + added.get(), 0, new int[0], new int[0], new String[0],
                                                 new String[0], true)
                        : NativeEngine.getFilters(engine);
                    NativeEngine.unlock();
                    if (made == null) break;
                    if (made instanceof SongFilter) added.incrementAndGet();
                }
                if (NativeEngine.size(engine) != 0) wrong.set(true);
            };
            Runnable saving = () -> {
                while (true) {
                    try {
                        NativeEngine.setDirty(engine, false);
                        NativeEngine.flush(false, engine);
                    } catch (IllegalArgumentException refused) {
                        break;
                    }
                }
                if (!Harness.refused(() -> NativeEngine.flush(false, engine))) wrong.set(true);
            };
            Thread[] threads = {new Thread(mixing), new Thread(mixing), new Thread(adding), new Thread(saving)};
            for (Thread thread : threads) thread.start();
            Thread.sleep(round % 4);
            // Every other close is first tried from a thread that holds the
            // engine lock: refused, as the calls inside may wait for it.
            if (round % 2 == 1) {
                NativeEngine.lock();
                check("refused inside the client's bracket in round " + round, !NativeEngine.closeEngine(engine));
                NativeEngine.unlock();
            }
            check("closed in round " + round, NativeEngine.closeEngine(engine));
            for (Thread thread : threads) thread.join();
            check("every call answered or refused in round " + round, !wrong.get());
            filtersSaved = filters + added.get();
        }
        long engine = NativeEngine.initEngine(listener, cache);
        check("the last round's filters were saved", NativeEngine.getFilters(engine).size() == filtersSaved);
        check("closed at the end", NativeEngine.closeEngine(engine));
    }

    private static int refusals() throws java.io.IOException { return linesSaying(refusal); }

    private static int linesSaying(String text) throws java.io.IOException {
        String log = Harness.logOf(scratch);
        int count = 0;
        for (int at = log.indexOf(text); at >= 0; at = log.indexOf(text, at + 1)) ++count;
        return count;
    }

    // What a native answers when it cannot run: its Part's failure result.
    private static final List<String> trueOnFailure = Arrays.asList("refresh", "checkSong", "checkAlbum", "checkArtist");

    static Object failureOf(Method method) {
        Class<?> type = method.getReturnType();
        if (type == boolean.class) return trueOnFailure.contains(method.getName());
        if (type == int.class) return 0;
        if (type == long.class) return 0L;
        return null;
    }

    // Calls the native: it answers its failure result, or throws
    // IllegalArgumentException where it answers nothing.
    private static void expectFailure(Method method, Object target, Object[] arguments, String what, Object failure)
        throws Exception {
        Object result = null;
        Throwable thrown = null;
        try {
            result = method.invoke(target, arguments);
        } catch (InvocationTargetException e) {
            thrown = e.getCause();
        }
        if (method.getReturnType() == void.class) {
            check(what + " throws IllegalArgumentException: " + thrown, thrown instanceof IllegalArgumentException);
        } else {
            check(what + " answers its failure result, not " + result + " / " + thrown,
                  thrown == null && java.util.Objects.equals(result, failure));
        }
    }

    private static Object argumentFor(Class<?> type) {
        if (type == long.class) return 0L;
        if (type == int.class) return 0;
        if (type == boolean.class) return false;
        if (type == Class.class) return Status.class;
        return null;
    }

    // Every native that takes a library's handle, found by its parameter
    // named engine in the client's declarations, with the handle 0, one
    // closed and one never given: each refused (a line in the log), with
    // its failure result, or IllegalArgumentException where it answers nothing.
    private static void closedHandles(RecordingListener listener, String cache) throws Exception {
        long closed = NativeEngine.initEngine(listener, cache);
        check("closed", NativeEngine.closeEngine(closed));
        long open = NativeEngine.initEngine(listener, cache);
        long neverGiven = open + 1000;
        int swept = 0;
        Class<?>[] classes = {NativeEngine.class, NativeSong.class, NativeAlbum.class, NativeArtist.class,
                              NativeGenreInfo.class, UserPlaylist.class, TagWriter.class, DeviceThunk.class,
                              ServerImplementation.class};
        for (Class<?> kind : classes) {
            for (Method method : kind.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                Parameter[] parameters = method.getParameters();
                int at = -1;
                for (int i = 0; i < parameters.length; ++i) {
                    check("parameter names are kept", parameters[i].isNamePresent());
                    if (parameters[i].getName().equals("engine") && parameters[i].getType() == long.class) at = i;
                }
                if (at < 0) continue;
                ++swept;
                String name = kind.getSimpleName() + "." + method.getName() + Arrays.toString(method.getParameterTypes());
                for (long handle : new long[] {0, closed, neverGiven}) {
                    Object[] arguments = new Object[parameters.length];
                    for (int i = 0; i < parameters.length; ++i) arguments[i] = argumentFor(parameters[i].getType());
                    arguments[at] = handle;
                    int before = refusals();
                    String what = name + " with handle " + handle;
                    expectFailure(method, null, arguments, what, failureOf(method));
                    // A device's library is read only when the device has none of its own.
                    boolean readsTheLibrary = !method.getName().equals("publish");
                    if (readsTheLibrary) check(what + " is refused in the log", refusals() == before + 1);
                }
            }
        }
        check("the natives with a library's handle were swept: " + swept, swept >= 60);
        check("the open library still answers", NativeEngine.size(open) == 6);
        check("closed at the end", NativeEngine.closeEngine(open));
        check("and refused once closed", NativeEngine.size(open) == 0);
    }

    private static Object genreNamed(long engine, String name) {
        for (Object genre : NativeEngine.getGenres(engine))
            if (name.equals(((Peer) genre).getName())) return genre;
        return null;
    }

    private static boolean allPass(long engine, Vector songs) {
        if (songs == null || songs.isEmpty()) return false;
        for (Object song : songs) if (!NativeEngine.checkSong(engine, song)) return false;
        return true;
    }

    // Two libraries open at once: the close of one leaves the other's genre
    // choice, its current filter and its mixes; the genres of a closed
    // library leave the choice.
    private static void twoLibraries(RecordingListener listener, String cache, String second) throws Exception {
        long first = NativeEngine.initEngine(listener, cache);
        long other = NativeEngine.initEngine(listener, second);
        check("two libraries", first != 0 && other != 0 && first != other);
        NativeEngine.setGenres(first, new Object[] {genreNamed(first, "Rock")});
        check("the first library filtered to its Rock songs", NativeEngine.getSongs(first, "", true).size() == 3);
        SongFilter mine = NativeEngine.addFilter(first, "mine", 0, new int[0], new int[0], new String[0], new String[0],
                                                 true);
        NativeEngine.setFilter(first, mine.getID());
        check("its current filter", NativeEngine.getFilter(first) == mine);

        check("the other closed", NativeEngine.closeEngine(other));
        check("the first keeps its genre choice", NativeEngine.getSongs(first, "", true).size() == 3);
        check("and its current filter", NativeEngine.getFilter(first) == mine);
        Vector mix = NativeEngine.getPlaylist(first, seedOf(first), 20, 0, 3, 0, 0, 0);
        check("and its mixes keep to the choice", allPass(first, mix));
        check("the closed one is refused", NativeEngine.getSongs(other) == null);

        long again = NativeEngine.initEngine(listener, second);
        NativeEngine.setGenres(again, new Object[] {genreNamed(again, "Jazz")});
        check("the choice is now the other's Jazz", NativeEngine.getSongs(again, "", true).size() == 3);
        check("closed again", NativeEngine.closeEngine(again));
        check("the choice let go of the closed library's genres", NativeEngine.getSongs(first, "", true).size() == 6);
        check("the first closed at the end", NativeEngine.closeEngine(first));
    }

    // Opening a library makes a new genre choice while another thread mixes
    // with the old one: the mix keeps the one it took.
    private static void openUnderMixes(RecordingListener listener, String cache, String second) throws Exception {
        long engine = NativeEngine.initEngine(listener, cache);
        Object[] seed = seedOf(engine);
        AtomicBoolean stop = new AtomicBoolean();
        AtomicBoolean wrong = new AtomicBoolean();
        Runnable mixing = () -> {
            while (!stop.get()) {
                Vector mix = NativeEngine.getPlaylist(engine, seed, 20, 0, 3, 0, 0, 0);
                if (mix == null || mix.isEmpty()) wrong.set(true);
                if (NativeEngine.getSongs(engine, "", true).size() != 6) wrong.set(true);
            }
        };
        Thread[] threads = {new Thread(mixing), new Thread(mixing)};
        for (Thread thread : threads) thread.start();
        for (int i = 0; i < 30; ++i) {
            long opened = NativeEngine.initEngine(listener, second);
            check("opened " + i, opened != 0);
            check("closed " + i, NativeEngine.closeEngine(opened));
        }
        stop.set(true);
        for (Thread thread : threads) thread.join();
        check("every mix answered", !wrong.get());
        check("closed at the end", NativeEngine.closeEngine(engine));
    }

    // Every number a mix takes is checked against its range first: the
    // extremes are refused (null), the edges of the ranges answered.
    private static void mixNumbers(RecordingListener listener, String cache) throws Exception {
        long engine = NativeEngine.initEngine(listener, cache);
        Object[] seed = seedOf(engine);
        int max = Integer.MAX_VALUE;
        int min = Integer.MIN_VALUE;
        // style, variety, size, size unit, reject size, reject unit
        int[][] refused = {
            {20, max, 3, 0, 0, 0}, {20, min, 3, 0, 0, 0}, {20, -1, 3, 0, 0, 0}, {20, 10, 3, 0, 0, 0},
            {max, 0, 3, 0, 0, 0}, {-1, 0, 3, 0, 0, 0}, {201, 0, 3, 0, 0, 0},
            {20, 0, max, 0, 0, 0}, {20, 0, 0, 0, 0, 0}, {20, 0, -1, 0, 0, 0}, {20, 0, 100001, 0, 0, 0},
            {20, 0, 3, 3, 0, 0}, {20, 0, 3, -1, 0, 0}, {20, 0, 3, min, 0, 0},
            {20, 0, 3, 0, max, 0}, {20, 0, 3, 0, -1, 0}, {20, 0, 3, 0, 0, 3}, {20, 0, 3, 0, 0, max},
        };
        for (int[] n : refused) {
            String what = Arrays.toString(n);
            check("mix refused for " + what, NativeEngine.getPlaylist(engine, seed, n[0], n[1], n[2], n[3], n[4], n[5]) == null);
            check("remix refused for " + what,
                  NativeEngine.getRemix(engine, seed, null, null, null, null, n[0], n[1], n[2], n[3], n[4], n[5]) == null);
        }
        int[][] answered = {{0, 0, 1, 0, 0, 0}, {200, 9, 100000, 0, 100000, 2}, {20, 9, 3, 0, 5, 1}};
        for (int[] n : answered) {
            String what = Arrays.toString(n);
            Vector mix = NativeEngine.getPlaylist(engine, seed, n[0], n[1], n[2], n[3], n[4], n[5]);
            check("mix answered for " + what, mix != null && !mix.isEmpty());
            check("remix answered for " + what,
                  NativeEngine.getRemix(engine, seed, null, null, null, null, n[0], n[1], n[2], n[3], n[4], n[5]) != null);
        }
        Vector songs = NativeEngine.getSongs(engine);
        for (int style : new int[] {-1, 201, max, min})
            check("morph refused for style " + style, NativeEngine.morphPlaylist(engine, songs, style, false, 0, 0) == null);
        check("morph answered at style 200", NativeEngine.morphPlaylist(engine, songs, 200, false, 0, 0) != null);
        check("closed at the end", NativeEngine.closeEngine(engine));
    }

    // The client sets its mix exclusions again and again while two threads
    // mix: each mix keeps the filter it took to its end.
    private static void exclusionsUnderMixes(RecordingListener listener, String cache, String hex) throws Exception {
        byte[] record = new byte[hex.length() / 2];
        for (int i = 0; i < record.length; ++i) record[i] = (byte) Integer.parseInt(hex.substring(2 * i, 2 * i + 2), 16);
        long engine = NativeEngine.initEngine(listener, cache);
        Object[] seed = seedOf(engine);
        AtomicBoolean stop = new AtomicBoolean();
        AtomicBoolean wrong = new AtomicBoolean();
        AtomicInteger mixes = new AtomicInteger();
        Runnable mixing = () -> {
            while (!stop.get()) {
                if (NativeEngine.getPlaylist(engine, seed, 20, 0, 3, 0, 0, 0) == null) wrong.set(true);
                mixes.incrementAndGet();
            }
        };
        Thread[] threads = {new Thread(mixing), new Thread(mixing)};
        for (Thread thread : threads) thread.start();
        // Until both threads have mixed a good many times beside the changes.
        for (int i = 0; i < 2000 || mixes.get() < 200; ++i) NativeEngine.setExclusion(2, record, record.length);
        stop.set(true);
        for (Thread thread : threads) thread.join();
        check("every mix answered", !wrong.get());
        check("closed at the end", NativeEngine.closeEngine(engine));
    }

    private static final String objectRefusal = "the handle names no live object";

    private static int objectRefusals() throws java.io.IOException { return linesSaying(objectRefusal); }

    // The kind of object a long parameter names: by its name, or for "id" by its class.
    static String kindOf(Class<?> owner, String parameter) {
        if (!parameter.equals("id")) return parameter;
        if (owner == NativeSong.class) return "song";
        if (owner == NativeAlbum.class) return "album";
        if (owner == NativeArtist.class) return "artist";
        if (owner == NativeGenreInfo.class) return "genre";
        if (owner == UserPlaylist.class) return "playlist";
        return null;
    }

    private static long idOf(Object peer) { return peer instanceof Song ? ((Song) peer).getID() : ((Peer) peer).getID(); }

    // Natives that read 0 as "none", and their failure results where not the usual one.
    private static final List<String> zeroIsNone = Arrays.asList("refresh", "tagsDiffer", "validatePattern",
                                                                 "fillInPattern", "setFilter", "setOwnedThunk",
                                                                 "addDevicePlaylist");
    private static Object objectFailureOf(Method method) {
        if (method.getName().equals("validatePattern")) return -1;
        return failureOf(method);
    }

    // A handle of each kind of object in the library; the playlist and the
    // filter are added.
    private static Map<String, Long> objectsOf(long engine, String list, String filterName) {
        Map<String, Long> handles = new HashMap<>();
        handles.put("song", idOf(NativeEngine.getSongs(engine).get(0)));
        handles.put("album", idOf(NativeEngine.getAlbums(engine, null, false).get(0)));
        handles.put("artist", idOf(NativeEngine.getArtists(engine, null, false).get(0)));
        handles.put("genre", idOf(NativeEngine.getGenres(engine).get(0)));
        handles.put("playlist", idOf(NativeEngine.addPlaylist(engine, list)));
        handles.put("filter", idOf(NativeEngine.addFilter(engine, filterName, 0, new int[0], new int[0], new String[0],
                                                           new String[0], true)));
        return handles;
    }

    // Every native that takes a handle of a song, album, artist, genre,
    // playlist, song filter, tag writer, service or device, found by its parameter's
    // name in the client's declarations, given 0, numbers never given (one
    // shaped like an address) and the handle of an object a refresh removed
    // or a close freed: each refused in its own failure form, the others
    // given good handles; the library is untouched.
    private static void objectHandles(RecordingListener listener, String cache, String second) throws Exception {
        long engine = NativeEngine.initEngine(listener, cache);
        String list = scratch + "/list.m3u";
        Files.write(Paths.get(list), "a1.mp3\n".getBytes("UTF-8"));
        Map<String, Long> good = objectsOf(engine, list, "kept");
        Object service = NativeEngine.getServers().get(0);
        good.put("service", idOf(service));

        // The objects of another library: its songs, albums, artists and
        // genres removed by a refresh (their files do not exist), its
        // playlist and filter freed by its close.
        long other = NativeEngine.initEngine(listener, second);
        Map<String, Long> freed = objectsOf(other, list, "gone");
        check("a refresh removes every song of the other library",
              NativeEngine.refresh(other, 0, true, false) && NativeEngine.size(other) == 0);
        NativeEngine.setDirty(other, false);
        check("the other library closed", NativeEngine.closeEngine(other));

        long neverGiven = Long.MAX_VALUE - 7;
        long addressLike = 0x00007f3a12345670L;
        int swept = 0;
        Class<?>[] classes = {NativeEngine.class, NativeSong.class, NativeAlbum.class, NativeArtist.class,
                              NativeGenreInfo.class, UserPlaylist.class, TagWriter.class, ServerImplementation.class,
                              DeviceThunk.class};
        for (Class<?> owner : classes) {
            for (Method method : owner.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                Parameter[] parameters = method.getParameters();
                for (int at = 0; at < parameters.length; ++at) {
                    if (parameters[at].getType() != long.class) continue;
                    String kind = kindOf(owner, parameters[at].getName());
                    if (kind == null || !(good.containsKey(kind) || kind.equals("writer") || kind.equals("thunk")))
                        continue;
                    // No writer is opened here, nor a device used: only their own handles are swept.
                    if (owner == TagWriter.class && !kind.equals("writer")) continue;
                    if (owner == DeviceThunk.class && !kind.equals("thunk")) continue;
                    ++swept;
                    String name = owner.getSimpleName() + "." + method.getName() + Arrays.toString(method.getParameterTypes())
                                  + " " + parameters[at].getName();
                    List<Long> bad = new java.util.ArrayList<>(Arrays.asList(neverGiven, addressLike));
                    if (!zeroIsNone.contains(method.getName())) bad.add(0L);
                    if (freed.containsKey(kind)) bad.add(freed.get(kind));
                    for (long handle : bad) {
                        Object[] arguments = new Object[parameters.length];
                        for (int i = 0; i < parameters.length; ++i) {
                            Class<?> type = parameters[i].getType();
                            String kindThere = type == long.class ? kindOf(owner, parameters[i].getName()) : null;
                            if (parameters[i].getName().equals("engine")) arguments[i] = engine;
                            else if (kindThere != null && good.containsKey(kindThere)) arguments[i] = good.get(kindThere);
                            else if (type == String.class) arguments[i] = "x";
                            // A writer's kind is a real one (ID3): only its handle is wrong.
                            else if (kind.equals("writer") && parameters[i].getName().equals("kind")) arguments[i] = 1;
                            else arguments[i] = argumentFor(type);
                        }
                        arguments[at] = handle;
                        int before = objectRefusals();
                        String what = name + " = " + handle;
                        expectFailure(method, Modifier.isStatic(method.getModifiers()) ? null : service, arguments,
                                      what, objectFailureOf(method));
                        // A tag writer's natives answer an unknown writer without a word, as they
                        // did; its delete, which answers nothing, is refused as the others are.
                        if (!kind.equals("writer") || method.getName().equals("deleteTagWriter"))
                            check(what + " is refused in the log", objectRefusals() == before + 1);
                    }
                }
            }
        }
        check("the natives with an object's handle were swept: " + swept, swept >= 140);
        check("the library is whole", NativeEngine.size(engine) == 6);
        check("its song still answers", NativeSong.getName(good.get("song")) != null);
        check("its playlist still answers", UserPlaylist.getName(good.get("playlist")) != null);
        check("closed at the end", NativeEngine.closeEngine(engine));
        check("and its song refused once freed", NativeSong.getName(good.get("song")) == null);
    }

    private static final Object[] noSeeds = new Object[0];

    // The mix natives of one round, and those that read one object: each
    // answers (a mix of live songs, or null once its seeds are gone)
    // whatever the library frees meanwhile.
    private static void mixOnce(long engine, Object[] seeds, Vector songs, Object artist, Object album) {
        Object[] one = seeds.length > 0 ? new Object[] {seeds[0]} : noSeeds;
        NativeEngine.getPlaylist(engine, seeds, 20, 0, 50, 0, 0, 0);
        NativeEngine.getPlaylist(engine, one, 20, 3, 5, 0, 2, 0);
        NativeEngine.getRemix(engine, seeds, new Vector(songs), null, null, null, 20, 0, 5, 0, 0, 0);
        NativeEngine.morphPlaylist(engine, new Vector(songs), 20, false, 0, 0);
        Vector shuffled = new Vector(songs);
        NativeEngine.shuffle(engine, shuffled, 1);
        NativeEngine.nearestArtists(engine, (Artist) artist);
        NativeEngine.nearestAlbums(engine, (Album) album);
        // The natives that look one object up and read it, beside them.
        for (Object seed : one) NativeEngine.checkSong(engine, seed);
        NativeEngine.checkAlbum(engine, album);
        NativeEngine.checkArtist(engine, artist);
        NativeEngine.getSongs(engine, (Album) album, true);
        NativeEngine.getSongs(engine, (Artist) artist, true);
        NativeEngine.getAlbums(engine, new Object[] {artist}, true);
    }

    // Three threads mix from every song of the library while the client
    // removes them: by a refresh (their files are gone) or one by one, with
    // and without its engine lock (the natives that change the library take
    // it alone themselves). Under AddressSanitizer a mix that read a seed, a
    // candidate or a song of its result freed under it is a use after free.
    private static void mixesUnderRemovals(RecordingListener listener, String cache) throws Exception {
        final int rounds = 24;
        for (int round = 0; round < rounds; ++round) {
            // A copy each round: the close saves the emptied library.
            String copy = scratch + "/round" + round + ".qwlib";
            Files.copy(Paths.get(cache), Paths.get(copy));
            long engine = NativeEngine.initEngine(listener, copy);
            Vector songs = NativeEngine.getSongs(engine);
            Object[] seeds = songs.toArray();
            Object artist = NativeEngine.getArtists(engine, null, false).get(0);
            Object album = NativeEngine.getAlbums(engine, null, false).get(0);
            AtomicBoolean stop = new AtomicBoolean();
            AtomicInteger mixes = new AtomicInteger();
            Runnable mixing = () -> {
                while (!stop.get()) {
                    mixOnce(engine, seeds, songs, artist, album);
                    mixes.incrementAndGet();
                }
            };
            Thread[] threads = {new Thread(mixing), new Thread(mixing), new Thread(mixing)};
            for (Thread thread : threads) thread.start();
            while (mixes.get() < 3) Thread.yield();
            if (round % 2 == 0) {
                check("a refresh removes every song in round " + round, NativeEngine.refresh(engine, 0, true, false));
            } else {
                boolean clientLocks = round % 4 == 1;
                for (Object song : seeds) {
                    if (clientLocks) NativeEngine.lock();
                    NativeEngine.delete(engine, idOf(song), clientLocks);
                    if (clientLocks) NativeEngine.unlock();
                }
            }
            check("every song removed in round " + round, NativeEngine.size(engine) == 0);
            // Mixes from seeds that are all gone answer nothing.
            int after = mixes.get();
            while (mixes.get() < after + 3) Thread.yield();
            stop.set(true);
            for (Thread thread : threads) thread.join();
            check("a mix from freed seeds answers nothing in round " + round,
                  NativeEngine.getPlaylist(engine, seeds, 20, 0, 50, 0, 0, 0) == null);
            check("closed in round " + round, NativeEngine.closeEngine(engine));
        }
    }

    // Every native given a song, album, artist, genre, playlist or song
    // filter of the library (its handle, its peer or peers of it), and how it
    // keeps the object whole while a refresh, a removal or a delete frees it.
    // "shared": the engine lock held shared from the lookup to the last read
    // (a removal frees under it held alone); "alone": held alone from the
    // lookup to the last change; "again": what the file work needs is taken
    // under a short hold, the file read or written with the lock let go, and
    // the object found again by its handle under another hold, the call
    // refused when it went meanwhile. A native missing here fails the sweep.
    private static final Map<String, String> holds = new HashMap<>();
    static {
        for (String owner : new String[] {"NativeSong", "NativeAlbum", "NativeArtist", "NativeGenreInfo", "UserPlaylist"})
            holds.put(owner + ".*", "shared (the object held to the end of the expression that reads it)");
        String shared = "shared";
        for (String name : new String[] {"checkSong", "checkAlbum", "checkArtist", "getSongs", "getArtists", "getAlbums",
                                         "validatePattern", "tagsDiffer", "fillInPattern", "getAutoFixSuggestionsByFile",
                                         "getAutoFixSuggestionsByPattern", "savePlaylist"})
            holds.put("NativeEngine." + name, shared);
        for (String name : new String[] {"getPlaylist", "getRemix", "morphPlaylist", "shuffle", "nearestArtists",
                                         "nearestAlbums"})
            holds.put("NativeEngine." + name, "shared, let go while the mix scores, its seeds found again");
        holds.put("NativeEngine.playOnSlimServer", "shared while the paths are taken, none while they are sent");
        holds.put("NativeEngine.setGenres", "shared from the lookup to the new choice; a genre freed leaves the choice");
        for (String name : new String[] {"delete", "deletePlaylist", "updateFilter", "deleteFilter", "setFilter"})
            holds.put("NativeEngine." + name, "alone");
        holds.put("NativeEngine.refresh", "again (one song, by its handle and path); alone for every song");
        holds.put("NativeEngine.storeData", "again (by its handle)");
        holds.put("NativeEngine.process", "again: handles until the run starts, found alone as its queues fill");
        for (String name : new String[] {"acceptsPublish", "acceptsRemove"}) holds.put("DeviceThunk." + name, shared);
        holds.put("DeviceThunk.remove", "again: the path taken shared, the file removed with none held");
        holds.put("DeviceThunk.publish", "again: the copy planned shared, the file copied with none held");
        holds.put("DeviceThunk.load", "again (by its handle and path): the file read with none held");
        holds.put("DeviceThunk.save", "again (by its handle and path): the text taken alone, the file written with none held");
    }

    private static String holdOf(Class<?> owner, Method method) {
        String name = owner.getSimpleName() + "." + method.getName();
        return holds.containsKey(name) ? holds.get(name) : holds.get(owner.getSimpleName() + ".*");
    }

    // The library's objects of one round: the lists the natives are given.
    static class RoundObjects {
        Vector songs, albums, artists, genres;
        Object playlist, filter;
        long thunk;
        long handleOf(String kind) {
            switch (kind) {
                case "thunk": return thunk;
                // A device's object: a playlist, as isSong is false.
                case "object": return idOf(playlist);
                case "song": return idOf(songs.get(0));
                case "album": return idOf(albums.get(0));
                case "artist": return idOf(artists.get(0));
                case "genre": return idOf(genres.get(0));
                case "playlist": return idOf(playlist);
                case "filter": return idOf(filter);
                default: return -1;
            }
        }
    }

    private static final List<String> objectKinds = Arrays.asList("song", "album", "artist", "genre", "playlist",
                                                                  "filter", "object");
    private static final List<String> peerNames = Arrays.asList("song", "songs", "album", "artist", "positives",
                                                                "negatives");

    private static boolean takesObjects(Class<?> owner, Method method) {
        for (Parameter parameter : method.getParameters()) {
            Class<?> type = parameter.getType();
            if (type == long.class && !parameter.getName().equals("engine")) {
                String kind = kindOf(owner, parameter.getName());
                if (objectKinds.contains(kind)) return true;
            }
            if (type == Object[].class || type == Album.class || type == Artist.class) return true;
            // Lists and peers of songs, albums and artists; not rows, listeners or exclusions.
            if ((type == Vector.class || type == Object.class) && peerNames.contains(parameter.getName())) return true;
        }
        return false;
    }

    // The arguments of one call: the round's objects wherever a parameter names one.
    private static Object[] argumentsOf(Class<?> owner, Method method, long engine, RoundObjects objects) {
        Parameter[] parameters = method.getParameters();
        Object[] arguments = new Object[parameters.length];
        for (int i = 0; i < parameters.length; ++i) {
            Class<?> type = parameters[i].getType();
            String name = parameters[i].getName();
            if (name.equals("engine")) arguments[i] = engine;
            else if (type == long.class && kindOf(owner, name) != null) arguments[i] = objects.handleOf(kindOf(owner, name));
            else if (type == Object[].class && name.equals("genres")) arguments[i] = objects.genres.toArray();
            else if (type == Object[].class && name.equals("artists")) arguments[i] = objects.artists.toArray();
            else if (type == Object[].class) arguments[i] = objects.songs.toArray();
            else if (type == Vector.class) arguments[i] = new Vector(objects.songs);
            else if (type == Album.class) arguments[i] = objects.albums.get(0);
            else if (type == Artist.class) arguments[i] = objects.artists.get(0);
            else if (type == Object.class && method.getName().equals("checkAlbum")) arguments[i] = objects.albums.get(0);
            else if (type == Object.class && method.getName().equals("checkArtist")) arguments[i] = objects.artists.get(0);
            else if (type == Object.class && name.equals("songs")) arguments[i] = new Vector(objects.songs);
            else if (type == Object.class) arguments[i] = objects.songs.get(0);
            else if (type == String.class) arguments[i] = "%a - %t";
            else arguments[i] = argumentFor(type);
        }
        return arguments;
    }

    // Every native of the table, called over and over from another thread
    // while the client frees the objects it names: every song deleted one by
    // one, or removed with the playlist by a refresh once their files are
    // gone, and the song filter deleted. Each call answers or is refused in
    // its own form, nothing is trapped; under AddressSanitizer a native that
    // read an object freed under it is a use after free. The songs' files
    // are real, so that a native reading or writing one is inside it as the
    // song goes.
    private static void objectsUnderRemovals(RecordingListener listener, String cache, String music) throws Exception {
        Class<?>[] classes = {NativeEngine.class, NativeSong.class, NativeAlbum.class, NativeArtist.class,
                              NativeGenreInfo.class, UserPlaylist.class, DeviceThunk.class};
        List<Method> swept = new ArrayList<>();
        for (Class<?> owner : classes)
            for (Method method : owner.getDeclaredMethods())
                if (Modifier.isNative(method.getModifiers()) && takesObjects(owner, method)) {
                    check(owner.getSimpleName() + "." + method.getName() + " has its hold in the table",
                          holdOf(owner, method) != null);
                    swept.add(method);
                }
        for (String name : holds.keySet()) {
            if (name.endsWith(".*")) continue;
            boolean found = false;
            for (Method method : swept)
                if ((method.getDeclaringClass().getSimpleName() + "." + method.getName()).equals(name)) found = true;
            check(name + " of the table is a native that takes an object", found);
        }
        check("the natives with objects were swept: " + swept.size(), swept.size() >= 90);

        String list = scratch + "/race.m3u";
        String gone = music + ".gone";
        // A disk device the device natives publish to, load and save through.
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        String player = scratch + "/player";
        Files.createDirectories(Paths.get(player));
        long thunk = 0;
        int round = 0;
        for (Method method : swept) {
            Class<?> owner = method.getDeclaringClass();
            String what = owner.getSimpleName() + "." + method.getName() + Arrays.toString(method.getParameterTypes());
            for (int pass = 0; pass < 2; ++pass, ++round) {
                boolean byRefresh = pass == 1;
                String copy = scratch + "/objects" + round + ".qwlib";
                Files.copy(Paths.get(cache), Paths.get(copy));
                Files.write(Paths.get(list), (music + "/shared/a1.mp3\n").getBytes("UTF-8"));
                long engine = NativeEngine.initEngine(listener, copy);
                // Made once a library is open, as the client makes its devices.
                if (thunk == 0) thunk = NativeEngine.createDiskThunk(player, "Player", false).getID();
                RoundObjects objects = new RoundObjects();
                objects.songs = NativeEngine.getSongs(engine);
                objects.albums = NativeEngine.getAlbums(engine, null, false);
                objects.artists = NativeEngine.getArtists(engine, null, false);
                objects.genres = NativeEngine.getGenres(engine);
                objects.playlist = NativeEngine.addPlaylist(engine, list);
                objects.filter = NativeEngine.addFilter(engine, "race", 0, new int[0], new int[0], new String[0],
                                                        new String[0], true);
                objects.thunk = thunk;
                Object[] arguments = argumentsOf(owner, method, engine, objects);
                AtomicBoolean stop = new AtomicBoolean();
                AtomicInteger calls = new AtomicInteger();
                AtomicBoolean wrong = new AtomicBoolean();
                Thread caller = new Thread(() -> {
                    while (!stop.get()) {
                        try {
                            method.invoke(null, arguments);
                        } catch (InvocationTargetException e) {
                            // Refused: a handle that names nothing any more.
                            if (!(e.getCause() instanceof IllegalArgumentException)) wrong.set(true);
                        } catch (Exception e) {
                            wrong.set(true);
                        }
                        calls.incrementAndGet();
                    }
                });
                caller.start();
                while (calls.get() < 1 && caller.isAlive()) Thread.yield();
                if (byRefresh) {
                    Files.move(Paths.get(music), Paths.get(gone));
                    Files.delete(Paths.get(list));
                    check(what + ": a refresh removes every song", NativeEngine.refresh(engine, 0, true, false));
                    Files.move(Paths.get(gone), Paths.get(music));
                } else {
                    for (Object song : objects.songs) NativeEngine.delete(engine, idOf(song), true);
                }
                NativeEngine.deleteFilter(engine, idOf(objects.filter));
                int after = calls.get();
                while (calls.get() < after + 2 && caller.isAlive()) Thread.yield();
                stop.set(true);
                caller.join();
                check(what + ": every call answered or refused in round " + round, !wrong.get());
                check(what + ": every song freed in round " + round, NativeEngine.size(engine) == 0);
                NativeEngine.setDirty(engine, false);
                check(what + ": closed in round " + round, NativeEngine.closeEngine(engine));
            }
        }
        NativeEngine.closeThunks();
    }

    // Calls `call` over and over on a thread of its own until stopped: every
    // call answers, or is refused with IllegalArgumentException where it
    // answers nothing; anything else (or a null answer, when `answers`) is wrong.
    private static class Caller extends Thread {
        final AtomicBoolean stop = new AtomicBoolean();
        final AtomicBoolean wrong = new AtomicBoolean();
        final AtomicInteger calls = new AtomicInteger();
        final java.util.function.Supplier<Object> call;
        final boolean answers;
        Caller(java.util.function.Supplier<Object> call, boolean answers) { this.call = call; this.answers = answers; }
        @Override public void run() {
            while (!stop.get()) {
                try {
                    if (call.get() == null && answers) wrong.set(true);
                } catch (IllegalArgumentException refused) {
                    // A handle that names nothing any more.
                } catch (Throwable e) {
                    wrong.set(true);
                }
                calls.incrementAndGet();
            }
        }
        void waitForCalls(int more) {
            int until = calls.get() + more;
            while (calls.get() < until && isAlive()) Thread.yield();
        }
        boolean end() throws InterruptedException {
            stop.set(true);
            join();
            return !wrong.get();
        }
    }

    // Every native that reads a library's lists, called over and over while
    // the client deletes the songs one by one (the library's own locking,
    // none of the client's), adds and deletes filters and playlists, and
    // gives the library another file name. Under AddressSanitizer a reader
    // that walked a list a removal changed under it is a use after free.
    private static void readersUnderDeletes(RecordingListener listener, String cache, int rounds) throws Exception {
        String list = scratch + "/readers.m3u";
        Files.write(Paths.get(list), new byte[0]);
        for (int round = 0; round < rounds; ++round) {
            String copy = scratch + "/readers" + round + ".qwlib";
            Files.copy(Paths.get(cache), Paths.get(copy));
            long engine = NativeEngine.initEngine(listener, copy);
            Vector songs = NativeEngine.getSongs(engine);
            check("a large library in round " + round, songs.size() >= 1000);
            String path = NativeEngine.getFile(engine);
            String lastPath = NativeSong.getFile(((Song) songs.get(songs.size() - 1)).getID());
            boolean filtered = round % 2 == 0;
            Caller[] readers = {
                new Caller(() -> NativeEngine.getSongs(engine), true),
                new Caller(() -> NativeEngine.getSongs(engine, "e", filtered), true),
                new Caller(() -> { NativeEngine.getSong(engine, lastPath); return NativeEngine.getGenres(engine); }, true),
                new Caller(() -> { NativeEngine.getPlaylists(engine); return NativeEngine.getFilters(engine); }, true),
                new Caller(() -> { NativeEngine.getFile(engine); NativeEngine.getFilter(engine);
                                   NativeEngine.size(engine); return NativeEngine.getStatus(Status.class, engine); }, true),
                new Caller(() -> NativeEngine.getUnanalyzable(engine), true),
            };
            for (Caller reader : readers) reader.start();
            for (Caller reader : readers) reader.waitForCalls(1);
            int deleted = 0;
            // From the end: a walk of the list that holds nothing meets the freed songs ahead of it.
            for (int at = songs.size() - 1; at >= 0; --at) {
                check("deleted in round " + round, NativeEngine.delete(engine, ((Song) songs.get(at)).getID(), true));
                if (++deleted % 200 != 0) continue;
                SongFilter filter = NativeEngine.addFilter(engine, "f" + deleted, 0, new int[0], new int[0],
                                                           new String[0], new String[0], true);
                NativeEngine.setFilter(engine, filter.getID());
                UserPlaylist playlist = NativeEngine.addPlaylist(engine, list);
                NativeEngine.setFile(engine, path + "." + deleted);
                NativeEngine.deleteFilter(engine, filter.getID());
                if (playlist != null) NativeEngine.deletePlaylist(engine, playlist.getID());
            }
            for (Caller reader : readers) reader.waitForCalls(2);
            boolean answered = true;
            for (Caller reader : readers) answered &= reader.end();
            check("every read answered in round " + round, answered);
            check("every song deleted in round " + round,
                  NativeEngine.size(engine) == 0 && NativeEngine.getSongs(engine).isEmpty());
            NativeEngine.setDirty(engine, false);
            check("closed in round " + round, NativeEngine.closeEngine(engine));
        }
    }

    // A whole-library refresh over and over while another thread adds the
    // music folder and deletes what it added, each native taking the engine
    // lock itself: the refresh applies under the lock held alone, so an add
    // that changed the artists under it would be a crash in their compare.
    private static void refreshUnderAdds(RecordingListener listener, String cache, String music) throws Exception {
        final int rounds = 40;
        long engine = NativeEngine.initEngine(listener, cache);
        Caller refreshing = new Caller(() -> NativeEngine.refresh(engine, 0, round(), false), false);
        refreshing.start();
        for (int round = 0; round < rounds; ++round) {
            Vector added = NativeEngine.addMusic(engine, music, round % 2 == 0);
            check("the folder's six songs added in round " + round + ": " + (added == null ? null : added.size()),
                  added != null && added.size() == 6);
            if (round % 4 == 3) refreshing.waitForCalls(1);
            for (Object song : added) NativeEngine.delete(engine, ((Song) song).getID(), round % 3 != 0);
            check("every song deleted in round " + round, NativeEngine.size(engine) == 0);
        }
        check("every refresh answered", refreshing.end());
        check("the refresh ran beside the adds: " + refreshing.calls.get(), refreshing.calls.get() >= 2);
        Vector again = NativeEngine.addMusic(engine, music, false);
        check("added once more at the end", again != null && again.size() == 6 && NativeEngine.size(engine) == 6);
        NativeEngine.setDirty(engine, false);
        check("closed", NativeEngine.closeEngine(engine));
    }

    private static final AtomicInteger refreshes = new AtomicInteger();
    // Every other refresh calibrates.
    private static boolean round() { return refreshes.incrementAndGet() % 2 == 0; }

    // Songs published to a disk device on one thread, the device library's
    // songs read on another, while the client ends its devices: the end
    // waits for the natives inside a device and refuses later ones, and the
    // device library is freed under the engine lock held alone. Under
    // AddressSanitizer a native inside the freed library is a use after free.
    private static void publishUnderClose(RecordingListener listener, String cache, String music) throws Exception {
        final int rounds = 30;
        NativeEngine.setOption("devicesFolder", scratch + "/devices");
        long engine = NativeEngine.initEngine(listener, cache);
        Vector songs = NativeEngine.getSongs(engine);
        int published = 0;
        for (int round = 0; round < rounds; ++round) {
            String player = scratch + "/player" + round;
            Files.createDirectories(Paths.get(player));
            DeviceThunk device = NativeEngine.createDiskThunk(player, "Player", false);
            check("a device in round " + round, device != null);
            long id = device.getID();
            NativeEngine deviceEngine = DeviceThunk.getEngine(id);
            long library = deviceEngine.getID();
            AtomicInteger copies = new AtomicInteger();
            Caller publishing = new Caller(() -> {
                for (Object song : songs) {
                    Song copy = DeviceThunk.publish(id, ((Song) song).getID(), engine);
                    if (copy == null) break;
                    copies.incrementAndGet();
                    NativeSong.getName(copy.getID());
                    NativeSong.getAlbum(copy.getID());
                }
                return DeviceThunk.getRoot(id);
            }, false);
            Caller reading = new Caller(() -> {
                Vector held = NativeEngine.getSongs(library);
                if (held != null)
                    for (Object song : held) NativeSong.getArtist(((Song) song).getID());
                NativeEngine.getThunks();
                return NativeEngine.getOwnedThunk(library);
            }, false);
            publishing.start();
            reading.start();
            // The end comes before any copy, after a few, or after many.
            int wanted = round % 3 == 0 ? 0 : round % 3 == 1 ? 1 : songs.size();
            while (copies.get() < wanted && publishing.isAlive()) Thread.yield();
            // Every other end is first asked for inside the client's
            // bracket: refused, the devices kept, as a native inside one may
            // wait for the lock.
            if (round % 2 == 1) {
                NativeEngine.lock();
                check("refused inside the client's bracket in round " + round,
                      Harness.refused(() -> NativeEngine.closeThunks(), IllegalStateException.class));
                NativeEngine.unlock();
            }
            NativeEngine.closeThunks();
            publishing.waitForCalls(1);
            reading.waitForCalls(1);
            check("every publish answered or refused in round " + round, publishing.end());
            check("every read answered or refused in round " + round, reading.end());
            check("no device after the end in round " + round, NativeEngine.getThunks().isEmpty());
            check("its library refused once freed in round " + round, NativeEngine.getSongs(library) == null);
            published += copies.get();
        }
        check("songs were published beside the ends: " + published, published > 0);
        check("the library itself unchanged", NativeEngine.size(engine) == songs.size());
        check("closed", NativeEngine.closeEngine(engine));
    }
}
