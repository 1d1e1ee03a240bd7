package music.cpp.client;

public class NativeSong extends Peer implements Song {
    public NativeSong(long id) { super(null, id); }

    public static native boolean hasImage(long id);
    public static native void setImage(long id, boolean on);
    public static native int getBitrate(long id);
    public static native String getField(long id, int field);
    public static native boolean hasPrint(long id);
    public static native boolean hasData(long id);
    public static native boolean isEnabled(long id);
    public static native void setEnabled(long id, boolean enabled);
    public static native int getRating(long id);
    public static native void setRating(long id, int rating);
    public static native boolean isLocked(long id);
    public static native void setLocked(long id, boolean locked);
    public static native short[] getRawValues(long id);
    public static native Profile getProfile(long id);
    public static native void setCheckName(long id, boolean on);
    public static native boolean getCheckName(long id);
    public static native void setIgnoreDuplicate(long id, boolean on);
    public static native boolean ignoreDuplicate(long id);
    public static native boolean getInsufficientResources(long id);
    public static native long getLastModified(long id);
    public static native long getDateAdded(long id);
    public static native boolean isProcessed(long id);
    public static native GenreInfo getGenre(long id);
    public static native void resetStatus(long engine, long song);
    public static native String getName(long id);
    public static native String getFile(long id);
    public static native long bytes(long id);
    public static native int seconds(long id);
    public static native int year(long id);
    public static native int track(long id);
    public static native boolean isDead(long id);
    public static native boolean hasAnalysis(long id);
    public static native String getPublisher(long id);
    public static native Album getAlbum(long id);
    public static native Artist getOrchestra(long id);
    public static native Artist getLyricist(long id);
    public static native Artist getConductor(long id);
    public static native Artist getComposer(long id);
    public static native Artist getArtist(long id);
}
