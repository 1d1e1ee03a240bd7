package music.cpp.client;

public class DeviceThunk extends Peer {
    public DeviceThunk(String name, long id) { super(name, id); }

    public static native int getDeviceManagerID(long thunk);
    public static native boolean isActive(long thunk);
    public static native String getIcon(long thunk);
    public static native NativeEngine getEngine(long thunk);
    public static native void refresh(long thunk);
    public static native void close(long thunk, boolean forget);
    public static native boolean load(long thunk, long playlist);
    public static native boolean save(long thunk, long playlist);
    public static native boolean acceptsPublish(long thunk, long song);
    public static native boolean acceptsRemove(long thunk, long object, boolean isSong);
    public static native boolean remove(long thunk, long object, boolean isSong);
    public static native Song publish(long thunk, long song, long engine);
    public static native String getRoot(long thunk);
    public static native void setRoot(long thunk, String root);
    public static native String getSongPublishPattern(long thunk);
    public static native void setSongPublishPattern(long thunk, String pattern);
    public static native String getPlaylistPublishPattern(long thunk);
    public static native void setPlaylistPublishPattern(long thunk, String pattern);
}
