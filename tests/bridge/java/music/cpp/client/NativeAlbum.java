package music.cpp.client;

public class NativeAlbum extends Peer implements Album {
    public NativeAlbum(String name, long id) { super(name, id); }

    public static native void setName(long id, String name);
    public static native boolean containsMultipleArtists(long id);
    public static native boolean containsMultipleGenres(long id);
    public static native boolean contains(long id, long genre);
    public static native int getYear(long id);
    public static native Profile getProfile(long id);
    public static native boolean hasProfile(long id);
    public static native Artist getArtist(long id);
}
