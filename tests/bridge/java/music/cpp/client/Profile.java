package music.cpp.client;

public class Profile extends Peer {
    public final double[] values;
    public final int samples;

    public Profile(double[] values, int samples, long id) {
        super(null, id);
        this.values = values;
        this.samples = samples;
    }
}
