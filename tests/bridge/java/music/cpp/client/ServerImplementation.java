package music.cpp.client;

public class ServerImplementation extends Peer {
    public ServerImplementation(String name, long id) { super(name, id); }

    public native void setActive(long service, boolean on);

    public native boolean isActive(long service);
}
