package music.cpp.client;

public class TagWriter extends Peer {
    public final int kind;

    public TagWriter(String file, long id, int kind) {
        super(file, id);
        this.kind = kind;
    }

    public static native String getName(long writer, int kind);
    public static native String getArtist(long writer, int kind);
    public static native String getAlbum(long writer, int kind);
    public static native String getGenre(long writer, int kind);
    public static native String getTrackString(long writer, int kind);
    public static native String getYearString(long writer, int kind);
    public static native String getLyrics(long writer, int kind);
    public static native String getComposer(long writer, int kind);
    public static native String getLyricist(long writer, int kind);
    public static native String getOrchestra(long writer, int kind);
    public static native String getConductor(long writer, int kind);
    public static native String getPublisher(long writer, int kind);
    public static native String getComments(long writer, int kind);
    public static native boolean setName(long writer, int kind, String value);
    public static native boolean setArtist(long writer, int kind, String value);
    public static native boolean setAlbum(long writer, int kind, String value);
    public static native boolean setGenre(long writer, int kind, String value);
    public static native boolean setTrack(long writer, int kind, String value);
    public static native boolean setYear(long writer, int kind, String value);
    public static native boolean setLyrics(long writer, int kind, String value);
    public static native boolean setComposer(long writer, int kind, String value);
    public static native boolean setLyricist(long writer, int kind, String value);
    public static native boolean setOrchestra(long writer, int kind, String value);
    public static native boolean setConductor(long writer, int kind, String value);
    public static native boolean setPublisher(long writer, int kind, String value);
    public static native boolean setComments(long writer, int kind, String value);
    public static native byte[] getImage(long writer, int kind);
    public static native boolean setImage(long writer, int kind, String file);
    public static native boolean setAnalysis(long writer, int kind, byte[] data, int length);
    public static native boolean setAnalysis(long writer, int kind, long song);
    public static native boolean setFingerprint(long writer, int kind, byte[] data, int length);
    public static native boolean setFingerprint(long writer, int kind, long song);
    public static native boolean saveChanges(long writer, int kind, boolean keepTime);
}
