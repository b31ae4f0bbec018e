package beans;

/** A bean that only other beans make. */
public class Point {
    private int x;

    public Point() {
    }

    public Point(int x) { this.x = x; }

    public int getX() { return x; }
    public void setX(int x) { this.x = x; }
}
