package music.cpp.client;

public class DeviceThunk extends Peer {
    public DeviceThunk(String name, long id) { super(name, id); }
}
