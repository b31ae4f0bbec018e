package beans;

import java.util.ArrayList;
import java.util.List;

/** A bean with plain, boolean and indexed properties, overloads, arrays and returned objects. */
public class Shape {
    private int width = 4;
    private String name = "box";
    private boolean visible = true;
    private final String[] labels = {"a", "b", "c"};

    public Shape() {
    }

    public int getWidth() { return width; }
    public void setWidth(int width) { this.width = width; }
    public String getName() { return name; }
    public void setName(String name) { this.name = name; }
    public boolean isVisible() { return visible; }
    public void setVisible(boolean visible) { this.visible = visible; }
    public String getLabels(int index) { return labels[index]; }
    public void setLabels(int index, String label) { labels[index] = label; }

    public String describe(int n) { return "int:" + n; }
    public String describe(String s) { return "text:" + s + ":" + s.length(); }
    public String describe(int n, String s) { return "both:" + n + s; }

    public long twice(long n) { return 2 * n; }
    public double half(double d) { return d / 2; }
    public byte minusOne() { return (byte) -1; }
    public char next(char c) { return (char) (c + 1); }
    public short small() { return -3; }
    public float oneAndHalf() { return 1.5f; }
    public Integer boxed(int n) { return n == 0 ? null : Integer.valueOf(n); }
    public void nothing() { }
    public java.util.Date aYearIn() { return new java.util.Date(366L * 24 * 3600 * 1000); }

    public int sum(int[] values) {
        int total = 0;
        for (int v : values) {
            total += v;
        }
        return total;
    }
    public void doubleAll(int[] values) {
        for (int i = 0; i < values.length; i++) {
            values[i] *= 2;
        }
    }
    public int[] numbers() { return new int[] {3, 1, 2}; }
    public int[] none() { return new int[0]; }
    public double[][] grid() { return new double[][] {{1.5, 2, 3}, {4, 5, 6.25}}; }
    public double total(double[][] grid) {
        double total = 0;
        for (double[] row : grid) {
            for (double v : row) {
                total += v;
            }
        }
        return total;
    }
    public String join(String[] parts) { return String.join("+", parts); }

    public List<Integer> list() {
        List<Integer> list = new ArrayList<>();
        list.add(10);
        list.add(20);
        list.add(30);
        return list;
    }
    public Point point(int x) { return new Point(x); }
    public int xOf(Point p) { return p.getX(); }
    public String fail() { throw new IllegalStateException("no luck"); }
}
