// Called from the Java VM test through JNI.
public class Probe {
  public static int twice(int x) {
    return 2 * x;
  }

  public static int firstChar(String s) {
    return s.isEmpty() ? -1 : s.charAt(0);
  }

  public static String property(String name) {
    return System.getProperty(name);
  }
}
