package music.cpp.client;

/** What the client's lists hold; the native object behind it is found through getID. */
public interface GenreInfo {
    long getID();
}
