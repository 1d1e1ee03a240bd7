package music.cpp.client;

/** Held by the listener like the other classes; no native makes one. */
public class Seed {
}
